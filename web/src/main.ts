import { createApp } from 'vue'
import Vant from 'vant'
import 'vant/lib/index.css'
import './styles/theme.css'
import App from './App.vue'
import { createAppRouter, installNavigationCleanup } from './router'

const router = createAppRouter()
installNavigationCleanup(router)

createApp(App).use(router).use(Vant).mount('#app')
