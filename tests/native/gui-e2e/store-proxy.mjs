// A local HTTP proxy that answers every request for the marketplace's hosts
// with small test pages, so that an end-to-end build of the application can
// show "http://www.velora.com/" without any network. Prints PORT=<n>.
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

const server = http.createServer((req, res) => {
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
  const page = PAGES[url.pathname] ?? PAGES['/']
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' })
  res.end(page)
})
server.listen(0, '127.0.0.1', () => console.log(`PORT=${server.address().port}`))
