// The manual path: a session directly in an existing or a new launch.

#include "sessions/internal.hpp"

namespace vantle::sessions {

// The session variables are built first, so an invalid exclude expression fails before any request
// is made or a launch created. The launch is settled next because the session request needs its
// id. A failed request prints what was attempted and returns the API's error.
Result<std::shared_ptr<ISession>> ManualUploader::GetSession() {
  VANTLE_TRY_ASSIGN(auto variables, SessionVariables(ctx_.SessionVarsExclude, ctx_.Token));
  auto project = vantle_->Projects()->Get(ctx_.ProjectID);
  if (!project) {
    Printf(ctx_.Token, "Cannot access to project with id [{}]\n", ctx_.ProjectID);
    return Fail(project.error());
  }
  Printf(ctx_.Token, "Project [{}] with name [{}]\n", project->ID, project->Name);

  api::Launch launch;
  // An id of 0 means that no launch was named. The name and tags of the context are used only in
  // the other branch; an existing launch keeps its own.
  if (ctx_.LaunchID != 0) {
    // A closed launch is accepted here: whoever names a launch decides where results go.
    Printf(ctx_.Token, "Looking for existing launch with id [{}]\n", ctx_.LaunchID);
    auto found = vantle_->Launches()->Get(ctx_.LaunchID);
    if (!found) {
      Printf(ctx_.Token, "Cannot find launch with id [{}]\n", ctx_.LaunchID);
      return Fail(found.error());
    }
    launch = std::move(*found);
  } else {
    api::LaunchCreateRequest request;
    request.ProjectID = ctx_.ProjectID;
    request.Name = ctx_.LaunchName;
    // Without tags the field is left as the request's default rather than set to an empty list.
    if (!ctx_.LaunchTags.empty()) request.Tags = api::List<std::string>(ctx_.LaunchTags);
    request.AutoClose = false;
    Printf(ctx_.Token, "Creating new launch with name [{}]\n", ctx_.LaunchName);
    auto created = vantle_->Launches()->Create(request);
    if (!created) {
      Printf(ctx_.Token, "Cannot create launch with request [{}]\n", DumpRequest(request));
      return Fail(created.error());
    }
    launch = std::move(*created);
  }
  Printf(ctx_.Token, "Launch [{}] with name [{}]\n", launch.ID, launch.Name);

  api::ManualSessionRequest request;
  request.LaunchID = launch.ID;
  request.Environment = std::move(variables);
  auto reply = vantle_->Upload()->CreateManualSession(request);
  if (!reply) {
    Printf(ctx_.Token, "Cannot create session with request [{}]\n", DumpRequest(request));
    return Fail(reply.error());
  }
  auto session = std::make_shared<ManualSession>(launch.ID, reply->ID, vantle_);
  // The session needs the token for its own printing, as Close passes it to Printf to be blanked
  // out.
  session->Token = ctx_.Token;
  Printf(ctx_.Token, "Session [{}] started\n", session->SessionID);
  Printf(ctx_.Token, "Report link: {}\n", vantle_->Links()->GetLaunchURL(launch.ID));
  return std::shared_ptr<ISession>(session);
}

// The 0 stands where a CI session gives its job run id: there is no job run here, so the link
// leads to the launch.
SessionFacts ManualSession::Facts() const {
  return {SessionID, LaunchID, 0, Vantle->Links()->GetLaunchURL(LaunchID)};
}

// Sends no stop request, unlike the CI session's Close, which stops the job run. The launch is
// left as it is.
Status ManualSession::Close() {
  Printf(Token, "You can find report here: {}\n", Vantle->Links()->GetLaunchURL(LaunchID));
  return Ok();
}

Status ManualSession::UploadFiles(const std::vector<std::string>& files,
                                  const concurrency::Context& cancel) {
  return Vantle->Upload()->Upload(SessionID, files, cancel);
}

// The CI type alone decides the path: any non-empty value starts a job run, even if a launch id is
// set too.
std::shared_ptr<IUploader> NewUploader(Context ctx, std::shared_ptr<api::ServiceV1> vantle) {
  if (!ctx.CIType.empty()) return NewCIUploader(std::move(ctx), std::move(vantle));
  return NewManualUploader(std::move(ctx), std::move(vantle));
}

std::shared_ptr<CIUploader> NewCIUploader(Context ctx, std::shared_ptr<api::ServiceV1> vantle) {
  return std::make_shared<CIUploader>(std::move(ctx), std::move(vantle));
}

std::shared_ptr<ManualUploader> NewManualUploader(Context ctx,
                                                  std::shared_ptr<api::ServiceV1> vantle) {
  return std::make_shared<ManualUploader>(std::move(ctx), std::move(vantle));
}

}  // namespace vantle::sessions
