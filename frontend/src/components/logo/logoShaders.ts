// Shaders of the 3D logo: a noisy, dentable sphere with rim glow, two lights, a faint sky
// reflection and electric arcs near the rim. Satellites reuse them without the displacement.

// 3D simplex noise (Ashima Arts / Stefan Gustavson, MIT licence).
const NOISE = /* glsl */ `
vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 mod289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 permute(vec4 x) { return mod289(((x * 34.0) + 1.0) * x); }
vec4 taylorInvSqrt(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }
float snoise(vec3 v) {
  const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);
  const vec4 D = vec4(0.0, 0.5, 1.0, 2.0);
  vec3 i = floor(v + dot(v, C.yyy));
  vec3 x0 = v - i + dot(i, C.xxx);
  vec3 g = step(x0.yzx, x0.xyz);
  vec3 l = 1.0 - g;
  vec3 i1 = min(g.xyz, l.zxy);
  vec3 i2 = max(g.xyz, l.zxy);
  vec3 x1 = x0 - i1 + C.xxx;
  vec3 x2 = x0 - i2 + C.yyy;
  vec3 x3 = x0 - D.yyy;
  i = mod289(i);
  vec4 p = permute(permute(permute(i.z + vec4(0.0, i1.z, i2.z, 1.0)) + i.y + vec4(0.0, i1.y, i2.y, 1.0))
    + i.x + vec4(0.0, i1.x, i2.x, 1.0));
  float n_ = 0.142857142857;
  vec3 ns = n_ * D.wyz - D.xzx;
  vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
  vec4 x_ = floor(j * ns.z);
  vec4 y_ = floor(j - 7.0 * x_);
  vec4 x = x_ * ns.x + ns.yyyy;
  vec4 y = y_ * ns.x + ns.yyyy;
  vec4 h = 1.0 - abs(x) - abs(y);
  vec4 b0 = vec4(x.xy, y.xy);
  vec4 b1 = vec4(x.zw, y.zw);
  vec4 s0 = floor(b0) * 2.0 + 1.0;
  vec4 s1 = floor(b1) * 2.0 + 1.0;
  vec4 sh = -step(h, vec4(0.0));
  vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
  vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
  vec3 p0 = vec3(a0.xy, h.x);
  vec3 p1 = vec3(a0.zw, h.y);
  vec3 p2 = vec3(a1.xy, h.z);
  vec3 p3 = vec3(a1.zw, h.w);
  vec4 norm = taylorInvSqrt(vec4(dot(p0, p0), dot(p1, p1), dot(p2, p2), dot(p3, p3)));
  p0 *= norm.x; p1 *= norm.y; p2 *= norm.z; p3 *= norm.w;
  vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
  m = m * m;
  return 42.0 * dot(m * m, vec4(dot(p0, x0), dot(p1, x1), dot(p2, x2), dot(p3, x3)));
}
`

export const MAX_DENTS = 8

export const vertexShader = /* glsl */ `
uniform float uTime;
uniform float uDisplace;
uniform vec2 uPointer;
uniform float uHover;
uniform float uPress;
uniform vec3 uDentDir[${MAX_DENTS}];
uniform float uDentStrength[${MAX_DENTS}];
varying vec3 vNormal;
varying vec3 vViewPos;
varying vec3 vObjPos;
${NOISE}

float offsetAt(vec3 n) {
  if (uDisplace < 0.5) return 0.0;
  vec3 viewN = normalize(mat3(modelViewMatrix) * n);
  float d = snoise(n * 1.5 + uTime * 0.12) * 0.08 + snoise(n * 3.0 + uTime * 0.3) * 0.025;
  float dist = length(viewN.xy - uPointer * 1.2);
  d += exp(-2.0 * dist) * uHover * 0.12;
  float facing = max(viewN.z, 0.0);
  d -= facing * facing * facing * uPress * 0.2;
  for (int k = 0; k < ${MAX_DENTS}; k++) {
    float chord = length(viewN - uDentDir[k]);
    float e = 3.6 * chord;
    d -= uDentStrength[k] * exp(-e * e) * 0.22;
  }
  return d;
}

vec3 displaced(vec3 n) { return n * (1.0 + offsetAt(n)); }

void main() {
  float radius = length(position);
  vec3 n = position / radius;
  vec3 helper = abs(n.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 t = normalize(cross(n, helper));
  vec3 b = cross(n, t);
  vec3 p0 = displaced(n);
  vec3 p1 = displaced(normalize(n + t * 0.01));
  vec3 p2 = displaced(normalize(n + b * 0.01));
  vec3 normal = normalize(cross(p1 - p0, p2 - p0));
  if (dot(normal, n) < 0.0) normal = -normal;
  vec3 local = p0 * radius;
  vObjPos = n;
  vNormal = normalize(normalMatrix * normal);
  vec4 viewPos = modelViewMatrix * vec4(local, 1.0);
  vViewPos = viewPos.xyz;
  gl_Position = projectionMatrix * viewPos;
}
`

export const fragmentShader = /* glsl */ `
uniform vec3 uAccent;
uniform float uLight;
uniform float uTime;
uniform float uActivity;
uniform float uArcs;
varying vec3 vNormal;
varying vec3 vViewPos;
varying vec3 vObjPos;
${NOISE}

void main() {
  vec3 N = normalize(vNormal);
  vec3 V = normalize(-vViewPos);
  float ndv = max(dot(N, V), 0.0);
  float fresnel = pow(1.0 - ndv, 4.0);
  vec3 colour = uAccent * 0.15 + uAccent * 0.6 * fresnel;

  vec3 key = normalize(vec3(0.5, 0.8, 0.6));
  vec3 fill = normalize(vec3(-0.4, -0.3, 0.5));
  colour += vec3(pow(max(dot(N, normalize(key + V)), 0.0), 120.0));
  colour += vec3(pow(max(dot(N, normalize(fill + V)), 0.0), 80.0)) * 0.5;
  colour += uAccent * max(dot(N, key), 0.0) * 0.1;
  vec3 R = reflect(-V, N);
  colour += vec3(0.85, 0.92, 1.0) * smoothstep(-0.2, 1.0, R.y) * 0.05;
  if (uLight > 0.5) {
    // On a light page a dark body reads as a hole: a pale glass tinted by the accent, deepening
    // toward the rim, with the same highlights.
    vec3 body = mix(mix(vec3(1.0), uAccent, 0.22), uAccent, pow(1.0 - ndv, 1.6));
    float shade = 0.86 + 0.14 * max(dot(N, key), 0.0);
    colour = body * shade + vec3(pow(max(dot(N, normalize(key + V)), 0.0), 120.0)) * 0.6;
  }

  if (uArcs > 0.5) {
    // Bursts: a slow gate opens the arcs; more activity lowers its threshold.
    float gate = snoise(vec3(uTime * 0.25, 3.1, 7.7));
    float threshold = mix(0.58, -0.35, uActivity);
    float open = smoothstep(threshold, threshold + 0.15, gate);
    float a = snoise(vObjPos * 3.5 + vec3(uTime * 2.1));
    float b = snoise(vObjPos * 4.7 - vec3(uTime * 1.7));
    float line = abs(a * b);
    float rim = pow(1.0 - ndv, 2.5);
    float strength = mix(0.6, 1.9, uActivity);
    float halo = mix(0.15, 0.5, uActivity);
    float arc = (1.0 - smoothstep(0.0, 0.012, line)) * strength + (1.0 - smoothstep(0.0, 0.08, line)) * halo;
    float glow = arc * rim * open;
    // Pale yellow light adds up on the dark body; on the pale one the arcs are drawn in deep accent.
    if (uLight > 0.5) colour = mix(colour, uAccent * 0.55, clamp(glow, 0.0, 1.0));
    else colour += vec3(1.0, 0.96, 0.72) * glow;
  }
  gl_FragColor = vec4(colour, 1.0);
}
`
