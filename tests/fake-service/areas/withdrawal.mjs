// The fake service's withdrawal endpoints (see index.mjs for the shape of an area).
export function createArea() {
  return {
    name: 'withdrawal',
    reset() {},
    control() {
      return {}
    },
    handle() {
      return false
    },
  }
}
