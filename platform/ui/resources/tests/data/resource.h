//{{NO_DEPENDENCIES}}
// Ids of the test script's resources.
#define IDR_MAINFRAME                   128
#define IDD_ABOUTBOX                    100
#define IDD_OPTIONS                     101
#define IDB_SKIN                        5000
#define IDB_FRAME                       5001
#define IDI_APP                         200
#define IDI_SMALL                       201
#define IDS_APP_TITLE                   1
#define IDS_READY                       2
#define IDS_LONG                        17
#define IDS_ONLY_ENGLISH                18
#define IDC_VERSION                     1000
#define IDC_LIST                        1001
#define IDC_NAME                        1002
#define IDC_CHECK                       1003
#define IDC_COMBO                       1004
#define ID_TOOLS_CHECK                  32771
#define ID_HELP_ABOUT                   32772
#define IDC_STATIC_BASE                 (IDC_VERSION + 100)
