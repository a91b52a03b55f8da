import { describe, expect, it } from 'vitest'
import { remediationWords } from './remediationWords'

describe('a refresh command line', () => {
  it.each([
    ['aws sso login --profile "dev team"', 'aws', ['sso', 'login', '--profile', 'dev team']],
    ["gcloud auth login 'my account'", 'gcloud', ['auth', 'login', 'my account']],
    ['  claude   login  ', 'claude', ['login']],
    ['say "" nothing', 'say', ['nothing']],
    ['a "b\\" c', 'a', ['b\\', 'c']],
    ['', 'echo', []],
  ])('%j runs %s with %j', (line, program, args) => {
    expect(remediationWords(line)).toEqual({ program, args })
  })
})
