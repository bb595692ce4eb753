/* Identifiers of the panel's controls, the menu items and the About box fields.
   Plain C: included by pellix.rc and by the driver logic. */
#ifndef PELLIX_RESOURCE_IDS_H
#define PELLIX_RESOURCE_IDS_H

/* Panel "MAINDIALOG". */
#define IDC_DRIVER_STATE 1001
#define IDC_INTERFACE_MODE 1002
#define IDC_CONTROL_STATE 1003
#define IDC_TX_COUNT 1004
#define IDC_RX_COUNT 1005
#define IDC_STORE 1101
#define IDC_LOCK_STATUS 1102
#define IDC_SLOT_LIST 1201
#define IDC_SLOT_TEXT 1202
#define IDC_FILE_LIST 1203
#define IDC_PRINTER_LIST 1204

/* Menu "MENU". */
#define IDM_EXIT 901
#define IDM_KEYBOARD_ENABLE 921
#define IDM_SLOT 931
#define IDM_INFO 941
#define IDM_STORE 951
#define IDM_LOCK 961
#define IDM_ABOUT 991

/* About box "ABOUT". */
#define IDC_ABOUT_VERSION 2001
#define IDC_ABOUT_BUILD 2002
/* The build identity under the build date: source revision and build day. */
#define IDC_ABOUT_IDENTITY 2003

#endif
