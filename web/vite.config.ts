/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath, URL } from 'node:url'

import appConfig from '../config/app.json'

// The API origin is a build-time setting; test builds point it at the fake service.
const apiOrigin = process.env.VL_API_ORIGIN || appConfig.api.origin
// End-to-end builds of the real application may show a local page as the
// marketplace's desktop home page (reached through a local proxy); empty otherwise.
const testDesktopHome = process.env.VL_TEST_DESKTOP_HOME_URL || ''
// Such a build may also give a withdrawal request a shorter time-out than the API client's 60 s,
// so that a reply that comes too late can be tested in seconds; 0 (every other build) keeps 60 s.
const testWithdrawTimeoutMs = testDesktopHome ? Number.parseInt(process.env.VL_TEST_WITHDRAW_TIMEOUT_MS ?? '', 10) || 0 : 0

// The FLV player ships as its exact published build at a versioned path; the page checks it
// against the SHA-384 of these very bytes before it runs.
const flvPlayer = appConfig.flvPlayer
const requireFromWeb = createRequire(import.meta.url)
const flvPackageVersion = requireFromWeb(`${flvPlayer.source.split('/')[0]}/package.json`).version
if (flvPackageVersion !== flvPlayer.version || !flvPlayer.path.includes(`/${flvPlayer.version}/`)) {
  throw new Error(`FLV player: installed ${flvPackageVersion}, configured ${flvPlayer.version} at ${flvPlayer.path}`)
}
const flvPlayerBytes = readFileSync(requireFromWeb.resolve(flvPlayer.source))
const flvPlayerIntegrity = `sha384-${createHash('sha384').update(flvPlayerBytes).digest('base64')}`
const flvPlayerAsset: Plugin = {
  name: 'vl-flv-player-asset',
  configureServer(server) {
    server.middlewares.use(flvPlayer.path, (_req, res) => {
      res.setHeader('Content-Type', 'text/javascript')
      res.end(flvPlayerBytes)
    })
  },
  generateBundle() {
    this.emitFile({ type: 'asset', fileName: flvPlayer.path.replace(/^\/+/, ''), source: flvPlayerBytes })
  },
}

export default defineConfig({
  plugins: [vue(), flvPlayerAsset],
  base: '/',
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      '@page-api': fileURLToPath(new URL('../platform/page-api', import.meta.url)),
      '@config': fileURLToPath(new URL('../config', import.meta.url)),
    },
  },
  define: {
    __VL_API_ORIGIN__: JSON.stringify(apiOrigin),
    __VL_TEST_DESKTOP_HOME_URL__: JSON.stringify(testDesktopHome),
    __VL_TEST_WITHDRAW_TIMEOUT_MS__: JSON.stringify(testWithdrawTimeoutMs),
    __VL_FLV_PLAYER_INTEGRITY__: JSON.stringify(flvPlayerIntegrity),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2021',
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
  },
})
