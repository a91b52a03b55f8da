import { describe, expect, it } from 'vitest'
import { logoActivityLevel, projectInitials, type ActivityInputs } from './logoActivity'

const NOW = 1_000_000_000

function inputs(overrides: Partial<ActivityInputs> = {}): ActivityInputs {
  return {
    groups: [],
    membership: new Map(),
    workstreams: [],
    sessionStatus: () => undefined,
    activityLog: [],
    now: NOW,
    ...overrides,
  }
}

const ws = (id: string, status: string, projectId = 'p1') => ({ id, projectId, status })

describe('logo activity level', () => {
  it('is 0 without workstreams and without anything happening', () => {
    expect(logoActivityLevel(inputs())).toBe(0)
    expect(logoActivityLevel(inputs({ workstreams: [ws('a', 'paused'), ws('b', 'archived')] }))).toBe(0)
  })

  it('is 1 with two running sessions, four active workstreams and ten fresh entries', () => {
    const workstreams = ['a', 'b', 'c', 'd'].map((id) => ws(id, 'active'))
    const log = Array.from({ length: 10 }, (_, i) => ({ workstreamId: 'a', timestamp: NOW - 1000 * i }))
    const level = logoActivityLevel(
      inputs({
        workstreams,
        sessionStatus: (id) => (id === 'a' || id === 'b' ? 'running' : undefined),
        activityLog: log,
      }),
    )
    expect(level).toBe(1)
  })

  it('eases partial activity and ignores stale, foreign and archived entries', () => {
    const log = [
      { workstreamId: 'a', timestamp: NOW - 30_000 }, // exactly at the limit: counts
      { workstreamId: 'a', timestamp: NOW - 30_001 },
      { workstreamId: 'gone', timestamp: NOW },
      { workstreamId: 'z', timestamp: NOW },
    ]
    const level = logoActivityLevel(inputs({ workstreams: [ws('a', 'active'), ws('z', 'archived')], activityLog: log }))
    const u = 0.25 * (1 / 4) + 0.55 * (1 / 10)
    expect(level).toBeCloseTo(Math.pow(u, 0.75), 10)
  })

  it('counts only the workstreams of focus groups when any of them has one', () => {
    const base = {
      groups: [
        { id: 'g1', name: 'APAC team' },
        { id: 'g2', name: 'Web', description: 'asiatic' }, // not a whole word
      ],
      membership: new Map([
        ['p-focus', 'g1'],
        ['p-web', 'g2'],
      ]),
    }
    const focusedIdle = inputs({ ...base, workstreams: [ws('f', 'paused', 'p-focus'), ws('w', 'active', 'p-web')] })
    expect(logoActivityLevel(focusedIdle)).toBe(0)
    const noneFocused = inputs({ ...base, workstreams: [ws('w', 'active', 'p-web')] })
    expect(logoActivityLevel(noneFocused)).toBeGreaterThan(0)
  })
})

describe('project initials', () => {
  it.each([
    ['my-shop_app', 'MS'],
    ['x', 'X'],
    ['velquist', 'VE'],
    ['Big  Data  Lab', 'BD'],
    ['#1 tool!', '1T'],
  ])('%s → %s', (name, expected) => {
    expect(projectInitials(name)).toBe(expected)
  })
})
