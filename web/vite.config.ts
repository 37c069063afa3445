/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

import appConfig from '../config/app.json'

// The API origin is a build-time setting; test builds point it at the fake service.
const apiOrigin = process.env.VL_API_ORIGIN || appConfig.api.origin
// End-to-end builds of the real application may show a local page as the
// marketplace's desktop home page (reached through a local proxy); empty otherwise.
const testDesktopHome = process.env.VL_TEST_DESKTOP_HOME_URL || ''

export default defineConfig({
  plugins: [vue()],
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
