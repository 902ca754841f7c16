#include "platform/VideoDecoderThreads.h"

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace zephyrola {

namespace {

std::atomic<int> s_most{0};

bool isVideoDecoder(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory)
        return false;
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Video");
}

// Called for every element any bin (a decodebin inside a media player's pipeline) takes in, before
// it is given its stream: the decoder opens its codec with the thread count it holds then.
gboolean capDecoderThreads(GSignalInvocationHint *, guint count, const GValue *values, gpointer)
{
    const int most = s_most.load();
    if (count < 2 || most <= 0)
        return TRUE;
    auto *element = static_cast<GstElement *>(g_value_get_object(&values[1]));
    if (!element || !isVideoDecoder(element))
        return TRUE;
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    if (!spec || spec->value_type != G_TYPE_INT || !(spec->flags & G_PARAM_WRITABLE))
        return TRUE;
    int threads = 0;
    g_object_get(element, "max-threads", &threads, nullptr);
    // 0 is the decoder's "one per processor".
    if (threads <= 0 || threads > most)
        g_object_set(element, "max-threads", most, nullptr);
    return TRUE;
}

} // namespace

bool limitVideoDecoderThreads(int most)
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return false;
    s_most.store(most);
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        // The signal of a class is known once the class exists; it stays for the process.
        g_type_class_ref(GST_TYPE_BIN);
        const guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
        if (signal != 0)
            g_signal_add_emission_hook(signal, 0, capDecoderThreads, nullptr, nullptr);
    });
    return true;
}

} // namespace zephyrola
