// The library's exports: plain C entry points over the one driver.
#include "eni_base/driver.h"
#include "eni_base/eni_base.h"

namespace {

// Made on first use and never destroyed: the host keeps the library loaded
// for the life of the process, and the driver timer may still run at exit.
eni::Driver& D() {
  static eni::Driver* driver = new eni::Driver;
  return *driver;
}

uint8_t B(int v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

extern "C" {

ENI_API int ENI_Init(const EniCallbackTable* table) { return D().Init(table); }
ENI_API void ENI_ALERT_cfm(int handset) { D().AlertCfm(B(handset)); }
ENI_API void ENI_SETUP_cfm(int handset) { D().SetupCfm(B(handset)); }
ENI_API void ENI_SETUP_ind(int handset, const uint8_t* data) { D().SetupInd(B(handset), data); }
ENI_API void ENI_CONNECT_ind(int handset) { D().ConnectInd(B(handset)); }
ENI_API void ENI_INFO_cfm(int handset, int infoType, const uint8_t* data) {
  D().InfoCfm(B(handset), B(infoType), data);
}
ENI_API void ENI_INFO_ind(int handset, int infoType, const uint8_t* data) {
  D().InfoInd(B(handset), B(infoType), data);
}
ENI_API void ENI_RELEASE_cfm(int handset) { D().ReleaseCfm(B(handset)); }
ENI_API void ENI_RELEASE_ind(int handset, int cause) { D().ReleaseInd(B(handset), B(cause)); }
ENI_API void ENI_Codec(int handset, int value) { D().Codec(B(handset), B(value)); }
ENI_API void ENI_Audio(int handset) { D().Audio(B(handset)); }
ENI_API void ENI_Antenna(int handset) { D().Antenna(B(handset)); }
ENI_API void ENI_Facility(int handset, int value) {
  D().Facility(B(handset), static_cast<uint16_t>(value & 0xFFFF));
}
ENI_API uint8_t ENI_Timer(int id, int count) { return D().Timer(B(id), static_cast<uint16_t>(count & 0xFFFF)); }
ENI_API uint32_t ENI_Time(void) { return D().Time(); }
ENI_API uint32_t ENI_Random(void) { return D().Random(); }

}  // extern "C"
