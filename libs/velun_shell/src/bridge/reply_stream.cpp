#include "bridge/reply_stream.hpp"

#include <algorithm>
#include <cstring>

namespace velun_shell::detail {

namespace {

struct ReplyStream {
  GInputStream parent;
  GBytes* bytes;
  std::size_t offset;
  std::size_t max_read;
};

struct ReplyStreamClass {
  GInputStreamClass parent_class;
};

GType reply_stream_get_type();
void reply_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ReplyStream, reply_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, reply_stream_pollable_init))

ReplyStream* as_reply(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, reply_stream_get_type(), ReplyStream);
}

gssize reply_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  ReplyStream* self = as_reply(stream);
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  std::size_t n = std::min({count, self->max_read, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize reply_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return reply_read(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

gboolean reply_always(GPollableInputStream*) { return TRUE; }

GSource* reply_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

void reply_finalize(GObject* object) {
  g_bytes_unref(as_reply(object)->bytes);
  G_OBJECT_CLASS(reply_stream_parent_class)->finalize(object);
}

void reply_stream_class_init(ReplyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = reply_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = reply_read;
}

void reply_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = reply_always;
  iface->is_readable = reply_always;
  iface->create_source = reply_source;
  iface->read_nonblocking = reply_read_nonblocking;
}

void reply_stream_init(ReplyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->max_read = 0;
}

}  // namespace

GInputStream* reply_stream_new(GBytes* bytes, std::size_t max_read) {
  auto* stream = as_reply(g_object_new(reply_stream_get_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  stream->max_read = max_read;
  return G_INPUT_STREAM(stream);
}

}  // namespace velun_shell::detail
