// The web views of a widget tree, for the memory benchmark and its screenshots.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace bench {

// Appends every web view under `widget` (the widget itself included) to `out`.
inline void collect_views(GtkWidget* widget, std::vector<WebKitWebView*>& out) {
    if (WEBKIT_IS_WEB_VIEW(widget)) out.push_back(WEBKIT_WEB_VIEW(widget));
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_views(GTK_WIDGET(c->data), out);
    g_list_free(children);
}

}  // namespace bench
