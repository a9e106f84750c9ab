// Subject entry: plain and with the command table's subject keys, checked
// against the master patient index, with several subjects per job.
#include "callflow/channel.h"

namespace sm {}  // namespace sm
