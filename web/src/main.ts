import { createApp } from 'vue'
import Vant from 'vant'
import 'vant/lib/index.css'
import './styles/theme.css'
import App from './App.vue'
import { installClientNotices } from './layout/clientNotices'
import { createAppRouter, installNavigationCleanup } from './router'
import { installDialogClickGuard } from './utils/dialogClicks'

const router = createAppRouter()
installNavigationCleanup(router)
// The API client's notices (failure toast, sign-in request, identity cleared) are answered from
// the start: the root component asks for the settings before the layout exists.
installClientNotices(router)
// The second click of a double click that closed a dialog never reaches what lay under it.
installDialogClickGuard()

createApp(App).use(router).use(Vant).mount('#app')
