// The 3D logo drawn with three.js: a displaced central sphere, four orbiting satellites with
// sparks, pointer tilt, press and typing dents. Loaded only when the page can make a WebGL context.
import * as THREE from 'three'
import { addDents, makeDents, shapeActivity, SparkTimer, Spring, stepDents } from './logoMotion'
import { fragmentShader, MAX_DENTS, vertexShader } from './logoShaders'

export interface LogoOptions {
  size: number
  reactive: boolean
}

interface Satellite {
  mesh: THREE.Mesh
  tilt: THREE.Euler
  speed: number
  phase: number
  spark: THREE.Line
  sparkTimer: SparkTimer
  sparkPositions: Float32Array
}

const ORBITS: { tilt: [number, number]; speed: number; phase: number }[] = [
  { tilt: [-0.17, 0], speed: 0.4, phase: 0 },
  { tilt: [0.7, 0.35], speed: 0.55, phase: Math.PI / 2 },
  { tilt: [1.66, -0.17], speed: 0.35, phase: Math.PI },
  { tilt: [2.44, 0.26], speed: 0.5, phase: (3 * Math.PI) / 2 },
]
const SPARK_POINTS = 12
const SPARK_COLOUR = new THREE.Color(1.0, 0.95, 0.7)

function makeUniforms(accent: THREE.Color, displace: boolean) {
  return {
    uTime: { value: 0 },
    uDisplace: { value: displace ? 1 : 0 },
    uArcs: { value: displace ? 1 : 0 },
    uPointer: { value: new THREE.Vector2() },
    uHover: { value: 0 },
    uPress: { value: 0 },
    uActivity: { value: 0 },
    uAccent: { value: accent },
    uLight: { value: 0 },
    uDentDir: { value: Array.from({ length: MAX_DENTS }, () => new THREE.Vector3(0, 0, 1)) },
    uDentStrength: { value: new Array<number>(MAX_DENTS).fill(0) },
  }
}

/** A square-view camera seven units out: 40° field of view, near plane 0.1, far plane 50. */
function makeCamera(): THREE.Camera {
  const near = 0.1
  const far = 50
  const f = 1 / Math.tan(((40 / 2) * Math.PI) / 180)
  const camera = new THREE.Camera()
  // prettier-ignore
  camera.projectionMatrix.set(
    f, 0, 0, 0,
    0, f, 0, 0,
    0, 0, (far + near) / (near - far), (2 * far * near) / (near - far),
    0, 0, -1, 0,
  )
  camera.projectionMatrixInverse.copy(camera.projectionMatrix).invert()
  return camera
}

export class LogoScene {
  private readonly renderer: THREE.WebGLRenderer
  private readonly scene = new THREE.Scene()
  private readonly camera = makeCamera()
  private readonly group = new THREE.Group()
  private readonly accent = new THREE.Color('#4a90d9')
  private readonly materials: THREE.ShaderMaterial[] = []
  private readonly geometries: THREE.BufferGeometry[] = []
  private readonly sphereUniforms: ReturnType<typeof makeUniforms>
  private readonly allUniforms: ReturnType<typeof makeUniforms>[] = []
  private readonly satellites: Satellite[] = []
  private readonly press = new Spring(18, 3.5, 0.001)
  private readonly dents = makeDents()
  private readonly pointer = new THREE.Vector2()
  private pointerInside = false
  private hover = 0
  private activity = 0
  private time = 0
  private last = 0
  private frame = 0

  constructor(
    canvas: HTMLCanvasElement,
    private readonly options: LogoOptions,
  ) {
    this.renderer = new THREE.WebGLRenderer({ canvas, alpha: true, antialias: true })
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2))
    this.renderer.setSize(options.size, options.size, false)
    this.renderer.setClearColor(0x000000, 0)
    this.camera.position.set(0, 0, 7)
    this.scene.add(this.group)

    const detail = options.size < 60 ? 3 : 5
    const sphere = this.track(new THREE.IcosahedronGeometry(1, detail))
    this.sphereUniforms = makeUniforms(this.accent, true)
    this.group.add(new THREE.Mesh(sphere, this.material(this.sphereUniforms)))
    if (options.size >= 60) this.addSatellites()
  }

  private track<G extends THREE.BufferGeometry>(geometry: G): G {
    this.geometries.push(geometry)
    return geometry
  }

  private material(uniforms: ReturnType<typeof makeUniforms>) {
    this.allUniforms.push(uniforms)
    const material = new THREE.ShaderMaterial({ uniforms, vertexShader, fragmentShader })
    this.materials.push(material)
    return material
  }

  private addSatellites() {
    const geometry = this.track(new THREE.IcosahedronGeometry(0.15, 3))
    for (const orbit of ORBITS) {
      const mesh = new THREE.Mesh(geometry, this.material(makeUniforms(this.accent, false)))
      const sparkPositions = new Float32Array(SPARK_POINTS * 3)
      const sparkGeometry = this.track(new THREE.BufferGeometry())
      sparkGeometry.setAttribute('position', new THREE.BufferAttribute(sparkPositions, 3))
      const sparkMaterial = new THREE.LineBasicMaterial({
        color: SPARK_COLOUR,
        transparent: true,
        opacity: 0,
        blending: THREE.AdditiveBlending,
        depthWrite: false,
      })
      const spark = new THREE.Line(sparkGeometry, sparkMaterial)
      spark.visible = false
      this.group.add(mesh, spark)
      this.satellites.push({
        mesh,
        tilt: new THREE.Euler(orbit.tilt[0], 0, orbit.tilt[1]),
        speed: orbit.speed,
        phase: orbit.phase,
        spark,
        sparkTimer: new SparkTimer(),
        sparkPositions,
      })
    }
  }

  setAccent(colour: string) {
    this.accent.set(colour || '#4a90d9')
  }

  /** The page's resolved theme: the sphere is shaded for the background it sits on. */
  setLightTheme(light: boolean) {
    for (const u of this.allUniforms) u.uLight.value = light ? 1 : 0
  }

  setActivity(level: number) {
    this.activity = shapeActivity(level)
  }

  typingPulse(intensity: number) {
    addDents(this.dents, intensity)
  }

  /** Pointer position over the canvas, -1..1 on both axes (y up), or null when it left. */
  setPointer(x: number | null, y = 0) {
    this.pointerInside = x !== null && this.options.reactive
    this.pointer.set(x ?? 0, x === null ? 0 : y)
  }

  pressDown() {
    this.press.value = 1
    this.press.speed = 0
  }

  private advance(dt: number) {
    this.time += dt
    const target = this.pointerInside ? 1 : 0
    const rate = Math.min(1, 5 * dt)
    this.hover += (target - this.hover) * rate
    // Small steps keep the stiff springs stable when a frame is late.
    for (let left = dt; left > 0; left -= 1 / 120) {
      const h = Math.min(left, 1 / 120)
      this.press.step(h)
      stepDents(this.dents, h)
    }
    this.group.rotation.set(
      0.1 * Math.sin(0.05 * this.time) - 0.2 * this.pointer.y * this.hover,
      0.1 * this.time + 0.3 * this.pointer.x * this.hover,
      0,
    )
    const u = this.sphereUniforms
    u.uTime.value = this.time
    u.uHover.value = this.hover
    u.uPress.value = this.press.value
    u.uActivity.value = this.activity
    u.uPointer.value.copy(this.pointer)
    this.dents.forEach((dent, k) => {
      u.uDentDir.value[k]!.set(...dent.dir)
      u.uDentStrength.value[k] = dent.active ? dent.spring.value : 0
    })
    this.satellites.forEach((s, index) => this.moveSatellite(s, index, dt))
  }

  private moveSatellite(s: Satellite, index: number, dt: number) {
    const angle = s.phase + s.speed * this.time
    s.mesh.position.set(2 * Math.cos(angle), 0, 0.8 * Math.sin(angle)).applyEuler(s.tilt)
    s.mesh.scale.setScalar(1 + 0.15 * Math.sin(this.time * 2.4 + index * 1.7))
    const p = s.sparkTimer.step(dt, this.activity)
    s.spark.visible = p !== null
    if (p === null) return
    const end = s.mesh.position
    const start = end.clone().normalize().multiplyScalar(1.05)
    const side = new THREE.Vector3().crossVectors(end.clone().sub(start), this.camera.position).normalize()
    const shake = 0.08 + 0.14 * this.activity
    for (let i = 0; i < SPARK_POINTS; i++) {
      const f = i / (SPARK_POINTS - 1)
      const offset = (Math.random() * 2 - 1) * shake * Math.sin(Math.PI * f)
      const point = start.clone().lerp(end, f).addScaledVector(side, offset)
      s.sparkPositions.set([point.x, point.y, point.z], i * 3)
    }
    s.spark.geometry.attributes.position!.needsUpdate = true
    const material = s.spark.material as THREE.LineBasicMaterial
    material.opacity = Math.min(1, (1 - p * p) * (0.95 + 0.95 * this.activity))
  }

  private render() {
    this.renderer.render(this.scene, this.camera)
  }

  /** Draws one frame without advancing time. */
  drawStill() {
    this.advance(0)
    this.render()
  }

  /** Animates at most `fps` frames per second; a display's faster refresh only skips frames. */
  start(fps = 30) {
    if (this.frame) return
    const interval = 1000 / fps
    this.last = performance.now()
    const tick = (now: number) => {
      this.frame = requestAnimationFrame(tick)
      // A little slack, so a 60 Hz display gives every second frame rather than every third.
      if (now - this.last < interval - 4) return
      // A long pause (hidden page, a slow machine) never jumps the animation by more than 0.1 s.
      const dt = Math.min(0.1, Math.max(0, (now - this.last) / 1000))
      this.last = now
      this.advance(dt)
      this.render()
    }
    this.frame = requestAnimationFrame(tick)
  }

  stop() {
    if (this.frame) cancelAnimationFrame(this.frame)
    this.frame = 0
  }

  dispose() {
    this.stop()
    for (const geometry of this.geometries) geometry.dispose()
    for (const material of this.materials) material.dispose()
    for (const s of this.satellites) (s.spark.material as THREE.Material).dispose()
    this.renderer.dispose()
    this.renderer.forceContextLoss()
  }
}
