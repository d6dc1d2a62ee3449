// Resource ids of the Utility.
#pragma once

// Result messages (the other message ids are the numbers of the result-message table).
#define IDS_INTERNAL_ERROR 111
#define IDS_ERROR_CODE 323
