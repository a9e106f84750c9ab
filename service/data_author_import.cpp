// Authors taken in from comma-separated files of Public/AuthorImport, and
// an author's password set by the administrator.
#include "service/data_module.h"

namespace sm {}  // namespace sm
