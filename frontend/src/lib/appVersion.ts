// The application's version, taken from package.json when the front end is built (vite `define`).
declare const __VELQUIST_VERSION__: string

export const APP_VERSION: string = __VELQUIST_VERSION__
