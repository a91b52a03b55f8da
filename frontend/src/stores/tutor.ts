// One request to learning mode's tutor: a headless claude run whose text output is the answer.
// The tutor reads what other agents did (their tool calls, their files), so it runs in an empty
// private folder made for each request, never in the home folder or a repository.
import { FailureError, messageOf } from '../lib/errors'
import { api, events } from '../shell/api'
import type { SessionEvent } from '../shell/answers'
import type { Unlisten } from '../shell/bridge'
import { newId } from '../shell/ids'
import { useIdentitiesStore } from './identities'
import { tutorPrompt } from './learningRules'
import type { LearningPersona } from './settings'

export const TUTOR_TIMEOUT_MS = 60_000
export const TUTOR_CLI = 'claude'

/**
 * Asks the tutor and answers its text output once the run reports a result or its exit, or what it
 * printed within TUTOR_TIMEOUT_MS. An error event rejects with its content. The run itself is left
 * to finish on its own.
 */
export async function askTutor(identityId: string, persona: LearningPersona, request: string): Promise<string> {
  const { env } = await useIdentitiesStore().resolveEnvForCli(identityId, TUTOR_CLI)
  const folder = await api.createTutorFolder()
  if (!folder) throw new FailureError('No folder for the tutor')
  const sessionId = newId()

  let answer = ''
  let unlisten: Unlisten | undefined
  let ended = false
  // Set once the listener is in; an event before that may already end the request.
  let timer: ReturnType<typeof setTimeout> | undefined = undefined
  let settle: (outcome: { ok: true } | { ok: false; error: string }) => void = () => {}
  const outcome = new Promise<{ ok: true } | { ok: false; error: string }>((resolve) => (settle = resolve))
  const end = (result: { ok: true } | { ok: false; error: string }) => {
    if (ended) return
    ended = true
    clearTimeout(timer)
    unlisten?.()
    settle(result)
  }

  const onEvent = (event: SessionEvent) => {
    if (event.sessionId !== sessionId || ended) return
    if (event.eventType === 'output') answer += event.content
    else if (event.eventType === 'error') end({ ok: false, error: event.content })
    else if (
      event.eventType === 'status' &&
      (event.content.startsWith('result:') || event.content.startsWith('exited:'))
    )
      end({ ok: true })
  }
  const subscribed = await events.onSessionEvent(onEvent)
  // A request that ended before its listener came back still lets it go.
  if (ended) subscribed()
  else unlisten = subscribed

  timer = setTimeout(() => end({ ok: true }), TUTOR_TIMEOUT_MS)
  try {
    await api.spawnAgent({
      workstreamId: `tutor-${identityId}`,
      sessionId,
      agentCli: TUTOR_CLI,
      worktreePath: folder,
      prompt: tutorPrompt(persona, request),
      env,
      continueSession: false,
      contextFiles: [],
      model: null,
      effort: 'low',
    })
  } catch (error) {
    end({ ok: false, error: messageOf(error) })
  }
  const result = await outcome
  if (!result.ok) throw result.error
  return answer
}
