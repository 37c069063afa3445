/// <reference types="vite/client" />
declare const __VL_API_ORIGIN__: string
declare const __VL_TEST_DESKTOP_HOME_URL__: string
declare const __VL_TEST_WITHDRAW_TIMEOUT_MS__: number

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
