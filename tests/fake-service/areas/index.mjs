// The fake service's feature areas. Each module exports createArea(service) and returns:
//   name                     the area's name; its control endpoint is /__control/area/<name>
//   reset()                  back to the defaults (called by /__control/reset)
//   control(input, method)   POST (input = parsed JSON body) or GET (input = query) on its control
//                            endpoint; returns a JSON-able value (throw for a 400)
//   handle(ctx)              true (or a promise of true) when the area answered the request;
//                            runs for every path after the global scenario, before the defaults
//   upgrade?(req, socket, head)  true when the area took a WebSocket upgrade
//   userFields?()            fields added to the user object the sign-in answers
// service: { isIssuedToken(token), memberOf(token) (the phone that signed in with it, else empty), origin() }
// ctx: { req, res, url, path, query, json, raw, token, signedIn, send(status, body, headers), ok(data, msg) }
import { createArea as live } from './live.mjs'
import { createArea as chat } from './chat.mjs'
import { createArea as accounts } from './accounts.mjs'
import { createArea as earnings } from './earnings.mjs'
import { createArea as withdrawal } from './withdrawal.mjs'
import { createArea as pictures } from './pictures.mjs'

export const AREA_FACTORIES = [live, chat, accounts, earnings, withdrawal, pictures]
