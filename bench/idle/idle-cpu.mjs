// What an idle window costs: starts the real program of an end-to-end build
// on 首页, signed out (a fresh profile), with the fake service and the local
// marketplace, leaves it alone, and prints the processor time of every
// process of the program (the window's process, its web processes, the
// network process) over a stretch of seconds, as a share of one core. The X
// server is printed apart: it is not the program's. Prints figures only.
//
//   node bench/idle/idle-cpu.mjs [build dir] [settle s] [measure s]
//        defaults: build-e2e 30 30
//
// The build needs -DVL_API_ORIGIN=http://127.0.0.1:<port> and
// -DVL_TEST_DESKTOP_HOME_URL=http://www.velora.com/ (the fake service is
// started on that port). Needs xvfb-run unless DISPLAY is set.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const buildDir = resolve(root, process.argv[2] ?? 'build-e2e')
const settleSeconds = Number(process.argv[3] ?? 30)
const measureSeconds = Number(process.argv[4] ?? 30)
const GOAL_PERCENT = 0.3
const TICKS_PER_SECOND = 100 // USER_HZ on Linux

const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

function cacheValue(name) {
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8')
  return cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'))?.[1] ?? ''
}

/** Starts a Node helper server and resolves with its port (its first "PORT=<n>" line). */
function startServer(script, args = []) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] })
  return new Promise((done, fail) => {
    let seen = ''
    child.stdout.on('data', (chunk) => {
      seen += chunk
      const port = seen.match(/PORT=(\d+)/)?.[1]
      if (port) done({ child, port: Number(port) })
    })
    child.on('exit', (code) => fail(new Error(`${script} ended (${code})`)))
  })
}

/** Every process: pid → { ppid, name, ticks (user + system) }. */
function processTable() {
  const table = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const name = stat.slice(stat.indexOf('(') + 1, close)
      const fields = stat.slice(close + 2).split(' ')
      // After the name: state, ppid, ..., utime (14th field of the line) and stime (15th).
      table.set(Number(entry), { ppid: Number(fields[1]), name, ticks: Number(fields[11]) + Number(fields[12]) })
    } catch {
      // gone meanwhile
    }
  }
  return table
}

/** `pid` and every process below it. */
function family(table, pid) {
  const members = new Set([pid])
  let grew = true
  while (grew) {
    grew = false
    for (const [candidate, info] of table) {
      if (!members.has(candidate) && members.has(info.ppid)) {
        members.add(candidate)
        grew = true
      }
    }
  }
  return members
}

async function main() {
  const program = join(buildDir, 'src/shell/velora-live-assistant')
  const origin = cacheValue('VL_API_ORIGIN')
  const servicePort = origin.match(/:(\d+)/)?.[1]
  if (!servicePort || !cacheValue('VL_TEST_DESKTOP_HOME_URL')) throw new Error(`${buildDir} is not an end-to-end build`)

  const service = spawn(process.execPath, [join(root, 'tests/fake-service/server.mjs'), '--port', servicePort], { stdio: 'ignore' })
  const proxy = await startServer(join(root, 'tests/native/gui-e2e/store-proxy.mjs'))
  const home = mkdtempSync(join(tmpdir(), 'vl-idle-'))
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    http_proxy: `http://127.0.0.1:${proxy.port}`,
    no_proxy: '127.0.0.1,localhost',
  }
  const command = process.env.DISPLAY ? [program] : ['xvfb-run', '-a', '-s', '-screen 0 1600x1000x24', program]
  const app = spawn(command[0], command.slice(1), { env, stdio: 'ignore', detached: true })

  try {
    await sleep(settleSeconds * 1000)
    let table = processTable()
    const launcher = family(table, app.pid)
    const programPid = [...launcher].find((pid) => table.get(pid)?.name.startsWith('velora-live'))
    if (!programPid) throw new Error('the program is not running')
    const before = new Map([...launcher].map((pid) => [pid, table.get(pid)]))

    const started = process.hrtime.bigint()
    await sleep(measureSeconds * 1000)
    table = processTable()
    const seconds = Number(process.hrtime.bigint() - started) / 1e9
    const ours = family(table, programPid)

    const rows = []
    let total = 0
    for (const pid of new Set([...before.keys(), ...family(table, app.pid)])) {
      const start = before.get(pid)
      const end = table.get(pid)
      if (!end) continue
      const percent = ((end.ticks - (start?.ticks ?? 0)) / TICKS_PER_SECOND / seconds) * 100
      const isOurs = ours.has(pid)
      if (isOurs) total += percent
      rows.push({ pid, name: end.name, percent, isOurs })
    }
    console.log(`[idle] 首页, signed out, ${settleSeconds} s after start, over ${seconds.toFixed(1)} s (share of one core):`)
    for (const row of rows.sort((a, b) => b.percent - a.percent)) {
      if (!row.isOurs && row.percent === 0) continue
      console.log(`[idle]   ${row.isOurs ? '' : '(not the program) '}${row.name} (${row.pid}): ${row.percent.toFixed(2)} %`)
    }
    console.log(`[idle] all processes of the program: ${total.toFixed(2)} % of a core (goal <= ${GOAL_PERCENT} %)`)
    const storeRequests = await fetch(`http://127.0.0.1:${proxy.port}/__control/requests`).then((reply) => reply.json())
    console.log(`[idle] marketplace pages asked for since start: ${storeRequests.length} (the store page on 首页)`)
  } finally {
    try {
      process.kill(-app.pid, 'SIGTERM')
    } catch {
      // already gone
    }
    service.kill('SIGTERM')
    proxy.child.kill('SIGTERM')
    await sleep(500)
    rmSync(home, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error('[idle]', error.message)
  process.exit(1)
})
