// The fake service's live endpoints (see index.mjs for the shape of an area).
export function createArea() {
  return {
    name: 'live',
    reset() {},
    control() {
      return {}
    },
    handle() {
      return false
    },
  }
}
