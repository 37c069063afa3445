import { createApp } from 'vue'
import Vant from 'vant'
// The UI kit's styles for the components this front end shows (and what they are built from),
// not the whole kit's: every style sheet the page holds is parsed, matched and kept for the life
// of the window. A component used anywhere needs its line here.
import 'vant/es/button/style/index'
import 'vant/es/checkbox/style/index'
import 'vant/es/dialog/style/index'
import 'vant/es/empty/style/index'
import 'vant/es/field/style/index'
import 'vant/es/icon/style/index'
import 'vant/es/list/style/index'
import 'vant/es/loading/style/index'
import 'vant/es/popup/style/index'
import 'vant/es/toast/style/index'
import './styles/theme.css'
import App from './App.vue'
import { installClientNotices } from './layout/clientNotices'
import { createAppRouter, installNavigationCleanup } from './router'
import { installRepeatClickGuard } from './utils/dialogClicks'

const router = createAppRouter()
installNavigationCleanup(router)
// The API client's notices (failure toast, sign-in request, identity cleared) are answered from
// the start: the root component asks for the settings before the layout exists.
installClientNotices(router)
// The second click of a double click is no second press: not on a button, not on what lay under a
// dialog that the first click closed.
installRepeatClickGuard()

createApp(App).use(router).use(Vant).mount('#app')
