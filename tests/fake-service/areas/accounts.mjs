// The fake service's accounts endpoints (see index.mjs for the shape of an area).
export function createArea() {
  return {
    name: 'accounts',
    reset() {},
    control() {
      return {}
    },
    handle() {
      return false
    },
  }
}
