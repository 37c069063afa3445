// The fake service's earnings endpoints (see index.mjs for the shape of an area).
export function createArea() {
  return {
    name: 'earnings',
    reset() {},
    control() {
      return {}
    },
    handle() {
      return false
    },
  }
}
