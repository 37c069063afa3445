// A local HTTP proxy that answers every request for the marketplace's hosts
// with small test pages, so that an end-to-end build of the application can
// show "http://www.velora.com/" without any network. Prints PORT=<n>.
//
// Asked directly (a path, not an absolute URL) it answers the tests:
//   GET  /__control/requests      the marketplace requests it saw, in order: [{ method, url }]
//   POST /__control/unreachable   from now on every marketplace request ends with its connection
//                                 cut and no answer, as a host that cannot be reached
//   POST /__control/reachable     answers again
//   POST /__control/reset         forgets the requests and answers again
import http from 'node:http'

const PAGES = {
  '/': `<!doctype html><html><head><meta charset="utf-8"><title>marketplace</title></head>
<body style="margin:0;font:16px sans-serif">
<h1 id="title">Velora test marketplace</h1>
<a id="new-tab" href="http://www.velora.com/next" target="_blank">open in a new tab</a>
</body></html>`,
  '/next': `<!doctype html><html><head><meta charset="utf-8"><title>next</title></head>
<body><h1 id="title">next page</h1></body></html>`,
}

// The log is kept to the newest requests: a test reads what came after its own step.
const MAX_LOGGED = 2000
let requests = []
let unreachable = false

function control(req, res) {
  const json = (value) => {
    res.writeHead(200, { 'content-type': 'application/json' })
    res.end(JSON.stringify(value))
  }
  if (req.method === 'GET' && req.url === '/__control/requests') return json(requests)
  if (req.method === 'POST' && req.url === '/__control/unreachable') {
    unreachable = true
    return json({ unreachable })
  }
  if (req.method === 'POST' && req.url === '/__control/reachable') {
    unreachable = false
    return json({ unreachable })
  }
  if (req.method === 'POST' && req.url === '/__control/reset') {
    requests = []
    unreachable = false
    return json({ unreachable })
  }
  res.writeHead(404).end('unknown control request')
}

const server = http.createServer((req, res) => {
  if (req.url.startsWith('/__control/')) {
    control(req, res)
    return
  }
  let url
  try {
    url = new URL(req.url)
  } catch {
    res.writeHead(400).end('absolute URL expected')
    return
  }
  if (!/(^|\.)velora\.com$/.test(url.hostname)) {
    res.writeHead(403).end('not a marketplace host')
    return
  }
  requests.push({ method: req.method, url: url.href })
  if (requests.length > MAX_LOGGED) requests = requests.slice(-MAX_LOGGED)
  if (unreachable) {
    req.socket.destroy()
    return
  }
  const page = PAGES[url.pathname] ?? PAGES['/']
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' })
  res.end(page)
})
server.listen(0, '127.0.0.1', () => console.log(`PORT=${server.address().port}`))
