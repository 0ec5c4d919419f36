/*
 * Turns the tray menu into the GVariant replies of dbusmenu. menu_layout builds a node from
 * menu_properties and, for the root, nests one node per entry; both rest on menu_item to map an id
 * to a vector slot. Nothing is stored here: each call works from the menu it is given, and the two
 * builders hand back floating references.
 */
#include "platform/linux/desktop/dbus_menu.hpp"

#include <algorithm>

namespace orvik::platform {

namespace {

bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

void add(GVariantBuilder& builder, const std::vector<std::string>& names, const char* name,
         GVariant* value) {
    if (wanted(names, name)) {
        g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
        // The builder would have consumed the floating value; a filtered one must be sunk and
        // released here, or it would leak.
        g_variant_unref(g_variant_ref_sink(value));
    }
}

} // namespace

const TrayMenuItem* menu_item(const std::vector<TrayMenuItem>& menu, int id) {
    if (id <= DBUS_MENU_ROOT || static_cast<std::size_t>(id) > menu.size()) {
        return nullptr;
    }
    // Ids are one above the index: with three entries, id 3 gives menu[2] and id 4 was refused
    // above.
    return &menu[static_cast<std::size_t>(id - 1)];
}

bool menu_has_item(const std::vector<TrayMenuItem>& menu, int id) {
    return id == DBUS_MENU_ROOT || menu_item(menu, id) != nullptr;
}

GVariant* menu_properties(const std::vector<TrayMenuItem>& menu, int id,
                          const std::vector<std::string>& names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id == DBUS_MENU_ROOT) {
        add(builder, names, "children-display", g_variant_new_string("submenu"));
    } else if (const TrayMenuItem* item = menu_item(menu, id)) {
        if (item->separator) {
            add(builder, names, "type", g_variant_new_string("separator"));
        } else {
            add(builder, names, "type", g_variant_new_string("standard"));
            add(builder, names, "label", g_variant_new_string(item->text.c_str()));
            add(builder, names, "enabled", g_variant_new_boolean(item->enabled));
        }
        add(builder, names, "visible", g_variant_new_boolean(TRUE));
    }
    // An unknown id has added nothing and yields an empty dictionary.
    return g_variant_builder_end(&builder);
}

GVariant* menu_layout(const std::vector<TrayMenuItem>& menu, int id, int depth,
                      const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Entries have no children of their own, so only the root recurses: depth 1 lists the entries,
    // 0 leaves them out, and a negative depth is passed down as -1.
    if (id == DBUS_MENU_ROOT && depth != 0) {
        for (std::size_t child = 1; child <= menu.size(); ++child) {
            g_variant_builder_add(
                &children, "v",
                menu_layout(menu, static_cast<int>(child), depth < 0 ? -1 : depth - 1, names));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, menu_properties(menu, id, names), &children);
}

} // namespace orvik::platform
