// Sessions opened from the settings in the configuration store.

#include "sessions/sessions.hpp"

namespace vantle::sessions {

// Reads the upload context out of the configuration store, then either opens a session with it or
// only checks its exclude expressions.
Result<Context> ContextFromStore(const config::Store& store) {
  Context ctx;
  VANTLE_TRY(config::Unmarshal(store, ctx));
  return ctx;
}

Result<std::shared_ptr<ISession>> PrepareUploaderSession(const config::Store& store,
                                                         std::shared_ptr<api::ServiceV1> vantle) {
  VANTLE_TRY_ASSIGN(auto ctx, ContextFromStore(store));
  // The uploader is a temporary that dies with this statement; the session holds its own reference
  // to the service.
  return NewUploader(std::move(ctx), std::move(vantle))->GetSession();
}

Status CheckSessionVarsExclude(const config::Store& store) {
  VANTLE_TRY_ASSIGN(auto ctx, ContextFromStore(store));
  VANTLE_TRY(SessionVarsFilter::New(ctx.SessionVarsExclude));
  return Ok();
}

}  // namespace vantle::sessions
