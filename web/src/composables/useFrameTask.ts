/** Runs a task once in the next animation frame however often it is asked for before then. */
export function useFrameTask(task: () => void) {
  let pending: number | null = null

  function schedule(): void {
    if (pending !== null) return
    pending = requestAnimationFrame(() => {
      pending = null
      task()
    })
  }

  function cancel(): void {
    if (pending !== null) {
      cancelAnimationFrame(pending)
      pending = null
    }
  }

  return { schedule, cancel }
}

export function nextAnimationFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()))
}
