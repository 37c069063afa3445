import { createApp } from 'vue'
import { createRouter, createWebHashHistory } from 'vue-router'
import Vant from 'vant'
import 'vant/lib/index.css'
import './styles/theme.css'
import App from './App.vue'
import { setAppRouter } from './api/routerHolder'

// Interim boot: the route records only name the places the rail leads to; App draws everything.
const EmptyView = { render: () => null }

const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', name: 'home', component: EmptyView },
    { path: '/overview', name: 'overview', component: EmptyView },
    { path: '/:pathMatch(.*)*', redirect: '/' },
  ],
})
setAppRouter(router)

createApp(App).use(router).use(Vant).mount('#app')
