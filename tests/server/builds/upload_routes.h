// The per-file upload steps builds and editor binaries share, under
// /api/{family}/{repository}/: upload-status?hash=, upload-chunk?hash=&offset=
// (the body at the offset the server holds) and finalize-upload?hash= (the
// digest checked).
#ifndef QUARVANE_TESTS_SERVER_BUILDS_UPLOAD_ROUTES_H_
#define QUARVANE_TESTS_SERVER_BUILDS_UPLOAD_ROUTES_H_

#include <memory>
#include <string>

#include "builds/upload_store.h"
#include "core/api_routes.h"

namespace quarvane::test_server {

void install_file_upload_routes(const ApiRoutes& api, const std::string& family,
                                std::shared_ptr<UploadStore> store);

// A file's content as a reply: application/octet-stream, streamed.
void reply_blob(Reply& reply, std::shared_ptr<const std::string> blob);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_BUILDS_UPLOAD_ROUTES_H_
