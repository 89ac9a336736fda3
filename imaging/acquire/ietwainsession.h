// The session steps shared by the TWAIN units (session, negotiation, transfers).
#pragma once

#include <string>

#include "imaging/acquire/ietwain.h"

void IETW_InitSession(TIETWainSession& S);
void IETW_SetAppIdentity(TIETWainSession& S);
// DSM_Entry to the manager (no source) and to the open source; true on TWRC_SUCCESS.
bool IETW_Mgr(TIETWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
bool IETW_DS(TIETWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
bool IETW_AbortAllPendingXfers(TIETWainSession& S);
bool IETW_DisableSource(TIETWainSession& S);

// Negotiation.
bool IETW_SetCapabilities(TIETWainSession& S);

// Transfers, run by the message hook on MSG_XFERREADY.
void IETW_XferReady(TIETWainSession& S);
void IETW_XferReadyMulti(TIETWainSession& S);

// A line "name : Ok" / "name : FAILED!" with two leading blanks.
void IETW_LogResult(const std::string& Name, bool Ok);
std::string IETW_Hex4(uint32_t V);
