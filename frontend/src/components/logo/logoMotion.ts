// The logo's motion that is not drawing: shaped activity, the press and dent springs, spark timing.
// Kept apart from three.js so the scene file stays about drawing.
import { MAX_DENTS } from './logoShaders'

/** The level every effect uses: 0 to 1, raised early so a little activity already shows. */
export function shapeActivity(activity: number): number {
  return Math.min(1, Math.pow(Math.max(0, activity), 0.65) * 1.2)
}

const lerp = (a: number, b: number, t: number) => a + (b - a) * t
const between = (min: number, max: number) => min + Math.random() * (max - min)

/** A damped spring that rests at 0 once value and speed are both under `rest`. */
export class Spring {
  value = 0
  speed = 0
  constructor(
    private readonly stiffness: number,
    private readonly damping: number,
    private readonly rest: number,
  ) {}

  step(dt: number): boolean {
    if (this.value === 0 && this.speed === 0) return false
    this.speed += (-this.stiffness * this.value - this.damping * this.speed) * dt
    this.value += this.speed * dt
    if (Math.abs(this.value) < this.rest && Math.abs(this.speed) < this.rest) {
      this.value = 0
      this.speed = 0
    }
    return true
  }
}

export interface Dent {
  dir: [number, number, number]
  spring: Spring
  active: boolean
}

export function makeDents(): Dent[] {
  return Array.from({ length: MAX_DENTS }, () => ({
    dir: [0, 0, 1],
    spring: new Spring(42, 8.5, 0.002),
    active: false,
  }))
}

/** Adds the dents of one typing pulse. */
export function addDents(dents: Dent[], intensityInput: number) {
  const intensity = Math.min(3, Math.max(0.3, intensityInput))
  const count = Math.min(3, Math.max(1, Math.round(intensity)))
  for (let i = 0; i < count; i++) {
    const free = dents.find((d) => !d.active)
    const dent = free ?? dents[Math.floor(Math.random() * dents.length)]!
    // A random direction on the half facing the camera.
    const z = between(0.2, 1)
    const angle = Math.random() * Math.PI * 2
    const r = Math.sqrt(1 - z * z)
    dent.dir = [r * Math.cos(angle), r * Math.sin(angle), z]
    const strength = 0.28 + 0.08 * intensity + Math.random() * 0.08
    dent.spring.value = Math.max(dent.spring.value, strength)
    dent.spring.speed /= 5
    dent.active = true
  }
}

export function stepDents(dents: Dent[], dt: number) {
  for (const dent of dents) {
    if (!dent.active) continue
    dent.spring.step(dt)
    if (dent.spring.value === 0 && dent.spring.speed === 0) dent.active = false
  }
}

/** One satellite's spark: waits, fires for a short while, waits again (shorter with activity). */
export class SparkTimer {
  private wait = between(3, 8)
  private elapsed = 0
  private duration = 0
  firing = false

  /** Advances the timer; returns the elapsed fraction while firing, or null. */
  step(dt: number, activity: number): number | null {
    this.elapsed += dt
    if (!this.firing) {
      if (this.elapsed < this.wait) return null
      this.firing = true
      this.elapsed = 0
      this.duration = between(0.12, 0.32)
    }
    if (this.elapsed >= this.duration) {
      this.firing = false
      this.elapsed = 0
      this.wait = between(lerp(3.2, 0.08, activity), lerp(8.2, 0.38, activity))
      return null
    }
    return this.elapsed / this.duration
  }
}
