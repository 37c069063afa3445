// Page module of a route record. The layout draws every view itself and has no outlet for route
// components, so this renders nothing; the router loads it the first time its route is entered.
import { defineComponent } from 'vue'

export default defineComponent({ name: 'CustomerServicePage', render: () => null })
