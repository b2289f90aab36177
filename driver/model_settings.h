#pragma once

// The settings classes of the seventeen models: each supplies its model's defaults.

#include "driver/global_data.h"

// Product id B101.
class CToravalGlobalData final : public CGlobalData {
public:
    CToravalGlobalData();
    void SetDefaults() override;
};

// Product id B102.
class CIlvaneGlobalData final : public CGlobalData {
public:
    CIlvaneGlobalData();
    void SetDefaults() override;
};

// Product id B103.
class CTolvanGlobalData final : public CGlobalData {
public:
    CTolvanGlobalData();
    void SetDefaults() override;
};

// Product id B104.
class CWembryGlobalData final : public CGlobalData {
public:
    CWembryGlobalData();
    void SetDefaults() override;
};

// Product id B105.
class CUstrelGlobalData final : public CGlobalData {
public:
    CUstrelGlobalData();
    void SetDefaults() override;
};

// Product id B106.
class CDrennickGlobalData final : public CGlobalData {
public:
    CDrennickGlobalData();
    void SetDefaults() override;
};

// Product id B107.
class CQuellarGlobalData final : public CGlobalData {
public:
    CQuellarGlobalData();
    void SetDefaults() override;
};

// Product id B108.
class CNorvathGlobalData final : public CGlobalData {
public:
    CNorvathGlobalData();
    void SetDefaults() override;
};

// Product id B109.
class CPrellinGlobalData final : public CGlobalData {
public:
    CPrellinGlobalData();
    void SetDefaults() override;
};

// Product id B10A.
class CFinnowGlobalData final : public CGlobalData {
public:
    CFinnowGlobalData();
    void SetDefaults() override;
};

// Product id B10B.
class CZendrelGlobalData final : public CGlobalData {
public:
    CZendrelGlobalData();
    void SetDefaults() override;
};

// Product id B10C.
class CMarnowGlobalData final : public CGlobalData {
public:
    CMarnowGlobalData();
    void SetDefaults() override;
};

// Product id B10D.
class CRestowGlobalData final : public CGlobalData {
public:
    CRestowGlobalData();
    void SetDefaults() override;
};

// Product id B10E.
class CKavelleGlobalData final : public CGlobalData {
public:
    CKavelleGlobalData();
    void SetDefaults() override;
};

// Product id B10F.
class CArdwinGlobalData final : public CGlobalData {
public:
    CArdwinGlobalData();
    void SetDefaults() override;
};

// Product id B110.
class CHirselGlobalData final : public CGlobalData {
public:
    CHirselGlobalData();
    void SetDefaults() override;
};

// Product id B111.
class COmbrelGlobalData final : public CGlobalData {
public:
    COmbrelGlobalData();
    void SetDefaults() override;
};
