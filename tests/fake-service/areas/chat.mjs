// The fake service's chat endpoints (see index.mjs for the shape of an area).
export function createArea() {
  return {
    name: 'chat',
    reset() {},
    control() {
      return {}
    },
    handle() {
      return false
    },
  }
}
