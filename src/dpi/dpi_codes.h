// Result codes of the client layers (wire protocol and client core): 70000
// success, 70001..70017 warnings, -70000..-70118 errors.  They are the
// client's own codes, not codes of the error-message catalogue; their
// texts are the client's message tables (dpi_diag.cpp).  Only the codes the
// code uses are named.
#pragma once

enum dpi_code : int {
  DPI_SUCCESS = 70000,
  DPI_WARN_CON_ATTR_CHANGED = 70006,
  DPI_WARN_CHG_PWD_FAILURE = 70014,
  DPI_WARN_RADIUS_CHALLENGE = 70016,
  DPI_WARN_DTFMT_TOO_LONG = 70017,

  DPI_ERR_GENERAL = -70000,
  DPI_ERR_OUT_OF_MEMORY = -70017,
  DPI_ERR_NETWORK = -70019,
  DPI_ERR_CRC_CHECK = -70020,
  DPI_ERR_CREATE_SOCKET = -70028,
  DPI_ERR_SVR_VERSION = -70030,
  DPI_ERR_INVALID_ATTR_VALUE = -70053,
  DPI_ERR_MSG_ENCRYPT = -70082,
  DPI_ERR_MSG_DECRYPT = -70083,
  DPI_ERR_UKEY_NAME = -70092,
  DPI_ERR_UKEY_PIN = -70093,
  DPI_ERR_UKEY_CERT = -70094,
  DPI_ERR_USER_OR_PWD = -70096,
  DPI_ERR_COMM_ENGINE = -70098,
  DPI_ERR_INVALID_COMM_MSG = -70101,
  DPI_ERR_CRYPTO_DEVICE = -70102,
  DPI_ERR_MSG_TOO_LONG = -70114,
  DPI_ERR_UKEY_NOT_CONFIGURED = -70115,
};
