// The VST3 module's editor side: the framework's VST3 view, compiled from the installed framework
// sources, with its size query and content scale wrapped (each replaced function with a line on
// who needs it, the upstream DPF change and when it can go, as in KelvaneVst3Module.cpp):
//  - hosts ask for the view's size before attaching it, to size the window they embed it in; the
//    framework then answers 960 x 700 whatever content scale factor the host set. The editor
//    opens at 960 x 700 x scale, so that is the answer until it is attached;
//  - a content scale factor set before attaching is accepted (the framework keeps it but reports
//    an error).

#include "DistrhoPluginInfo.h"

#define dpf_plugin_view_create kelvane_framework_view_create
#include "DistrhoUIMain.cpp"
#undef dpf_plugin_view_create

#include "ui/EditorScale.hpp"

START_NAMESPACE_DISTRHO

namespace {

// Needs: hosts that size their window from get_size before attaching, on scaled displays (our
// window tests at 1, 1.5 and 2, Linux and Wine). Upstream: none. Delete when the framework
// answers the scaled opening size before attaching.
v3_result V3_API viewGetSize(void* self, v3_view_rect* rect)
{
    const v3_result result = dpf_plugin_view::get_size(self, rect);
    const dpf_plugin_view* view = *static_cast<dpf_plugin_view**>(self);
    if (result != V3_OK || rect == nullptr || view->uivst3 != nullptr)
        return result;
    const double hostScale = view->scale != nullptr ? view->scale->scaleFactor : 0.0;
    const kelvane::EditorPixels size = kelvane::scaledPixels(kelvane::kOpeningPixels, kelvane::scaleBeforeWindow(hostScale));
    rect->right = rect->left + static_cast<int32_t>(size.width);
    rect->bottom = rect->top + static_cast<int32_t>(size.height);
    return V3_OK;
}

// A factor set before the view is attached is kept for the window to come, but the framework
// answers "not initialised", which hosts take for "no scaling supported".
// Needs: hosts that set the content scale before attaching (the API allows either order).
// Upstream: none. Delete when the framework answers OK before attaching.
v3_result V3_API setContentScaleFactor(void* self, float factor)
{
    const dpf_plugin_view_content_scale* scale = *static_cast<dpf_plugin_view_content_scale**>(self);
    const v3_result result = dpf_plugin_view_content_scale::set_content_scale_factor(self, factor);
    return result == V3_NOT_INITIALIZED && scale->uivst3 == nullptr ? V3_OK : result;
}

// Installs setContentScaleFactor; goes with it.
v3_result V3_API viewQueryInterface(void* self, const v3_tuid iid, void** iface)
{
    const v3_result result = dpf_plugin_view::query_interface_view(self, iid, iface);
    if (result == V3_OK && iface != nullptr && *iface != nullptr && v3_tuid_match(iid, v3_plugin_view_content_scale_iid))
        (*static_cast<dpf_plugin_view_content_scale**>(*iface))->scale.set_content_scale_factor = setContentScaleFactor;
    return result;
}

} // namespace

// Installs the view wrappers above; goes with the last of them.
v3_plugin_view** dpf_plugin_view_create(v3_host_application** host, void* instancePointer, double sampleRate);

v3_plugin_view** dpf_plugin_view_create(v3_host_application** host, void* instancePointer, double sampleRate)
{
    v3_plugin_view** const view = kelvane_framework_view_create(host, instancePointer, sampleRate);
    if (view != nullptr) {
        dpf_plugin_view* const object = *reinterpret_cast<dpf_plugin_view**>(view);
        object->query_interface = viewQueryInterface;
        object->view.get_size = viewGetSize;
    }
    return view;
}

END_NAMESPACE_DISTRHO
