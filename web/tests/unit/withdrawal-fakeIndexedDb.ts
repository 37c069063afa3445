/**
 * A small in-memory stand-in for the page's IndexedDB, enough for the withdrawal draft: open with
 * upgrade, one object store with a key path, put and get in transactions. Switches make opening
 * or writing fail; counters show that every database opened is closed again.
 */
type Handler = ((event?: unknown) => void) | null

interface StoredDatabase {
  version: number
  stores: Map<string, { keyPath: string; records: Map<unknown, unknown> }>
}

function later(run: () => void): void {
  setTimeout(run, 0)
}

export class FakeIndexedDb {
  databases = new Map<string, StoredDatabase>()
  failOpen = false
  failWrite = false
  opened = 0
  closed = 0
  private held: Promise<void> | null = null

  /** Opening waits until the returned function is called (a slow first open of the engine). */
  hold(): () => void {
    let release = () => {}
    this.held = new Promise((resolve) => (release = resolve))
    return () => {
      this.held = null
      release()
    }
  }

  open(name: string, version = 1) {
    const request = { result: null as unknown, error: null as unknown, onsuccess: null as Handler, onerror: null as Handler, onupgradeneeded: null as Handler, onblocked: null as Handler }
    const gate = this.held ?? Promise.resolve()
    void gate.then(() => later(() => {
      if (this.failOpen) {
        request.error = new Error('open refused')
        request.onerror?.()
        return
      }
      let stored = this.databases.get(name)
      const upgrade = !stored || stored.version < version
      if (!stored) {
        stored = { version, stores: new Map() }
        this.databases.set(name, stored)
      }
      stored.version = Math.max(stored.version, version)
      request.result = this.connection(stored)
      this.opened += 1
      if (upgrade) request.onupgradeneeded?.()
      request.onsuccess?.()
    }))
    return request
  }

  /** The record stored under a key, as the database holds it. */
  record(database: string, store: string, key: unknown): unknown {
    return this.databases.get(database)?.stores.get(store)?.records.get(key)
  }

  /** Puts a record in place as an earlier run of the page left it (store created when missing). */
  seed(database: string, store: string, record: Record<string, unknown>): void {
    let stored = this.databases.get(database)
    if (!stored) {
      stored = { version: 1, stores: new Map() }
      this.databases.set(database, stored)
    }
    let target = stored.stores.get(store)
    if (!target) {
      target = { keyPath: 'id', records: new Map() }
      stored.stores.set(store, target)
    }
    target.records.set(record[target.keyPath], record)
  }

  private connection(stored: StoredDatabase) {
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const factory = this
    return {
      objectStoreNames: { contains: (name: string) => stored.stores.has(name) },
      createObjectStore(name: string, options: { keyPath: string }) {
        stored.stores.set(name, { keyPath: options.keyPath, records: new Map() })
      },
      close() {
        factory.closed += 1
      },
      transaction(storeName: string, mode: string) {
        const store = stored.stores.get(storeName)
        if (!store) throw new Error('NotFoundError')
        const pending: Array<() => void> = []
        const transaction = {
          oncomplete: null as Handler,
          onerror: null as Handler,
          onabort: null as Handler,
          objectStore: () => ({
            put(value: Record<string, unknown>) {
              if (mode !== 'readwrite') throw new Error('ReadOnlyError')
              pending.push(() => store.records.set(value[store.keyPath], structuredClone(value)))
            },
            delete(key: unknown) {
              if (mode !== 'readwrite') throw new Error('ReadOnlyError')
              pending.push(() => store.records.delete(key))
            },
            get(key: unknown) {
              const request = { result: undefined as unknown, onsuccess: null as Handler, onerror: null as Handler }
              later(() => {
                request.result = structuredClone(store.records.get(key))
                request.onsuccess?.()
              })
              return request
            },
          }),
        }
        later(() =>
          later(() => {
            if (mode === 'readwrite' && factory.failWrite) {
              transaction.onerror?.()
              transaction.onabort?.()
              return
            }
            for (const apply of pending) apply()
            transaction.oncomplete?.()
          }),
        )
        return transaction
      },
    }
  }
}
