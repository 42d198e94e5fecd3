// XDMAC operations on the XDMAC registers of chip.h.
#include "xdmac.h"

namespace {

// Programs and controls XDMAC channels by direct register access; no state is kept here, so
// everything lives in the peripheral that the caller passes in. Set-up goes through the
// per-channel setters, either one by one or together through xdmac_configure_transfer, and a
// separate enable call then starts the transfer. Per-channel functions check the channel number
// first: setters drop a bad one silently and getters return 0. Completion can be polled in the
// global status or signalled by interrupt, which needs both the channel's own source mask and its
// global enable bit.
constexpr uint32_t kChannels = sizeof(Xdmac::XDMAC_CHID) / sizeof(Xdmac::XDMAC_CHID[0]);
static_assert(kChannels == 24, "the SAM E70 XDMAC has 24 channels");

// The parameter is unsigned, so a caller's -1 arrives as 4294967295 and is rejected by this single
// comparison.
bool valid(uint32_t channel_num) { return channel_num < kChannels; }

}  // namespace

void xdmac_configure_transfer(Xdmac* xdmac, uint32_t channel_num, xdmac_channel_config_t* p_cfg) {
  // Checked here as well as in each setter, so p_cfg is not dereferenced for a bad channel; for a
  // good one it must not be null.
  if (!valid(channel_num)) {
    return;
  }
  (void)xdmac_channel_get_interrupt_status(xdmac, channel_num);
  // The status read above comes first so that flags left from an earlier transfer are not taken
  // for this one's.
  xdmac_channel_set_source_addr(xdmac, channel_num, p_cfg->mbr_sa);
  xdmac_channel_set_destination_addr(xdmac, channel_num, p_cfg->mbr_da);
  xdmac_channel_set_microblock_control(xdmac, channel_num, p_cfg->mbr_ubc);
  xdmac_channel_set_block_control(xdmac, channel_num, p_cfg->mbr_bc);
  xdmac_channel_set_datastride_mempattern(xdmac, channel_num, p_cfg->mbr_ds);
  xdmac_channel_set_source_microblock_stride(xdmac, channel_num, p_cfg->mbr_sus);
  xdmac_channel_set_destination_microblock_stride(xdmac, channel_num, p_cfg->mbr_dus);
  xdmac_channel_set_config(xdmac, channel_num, p_cfg->mbr_cfg);
}

void xdmac_channel_set_source_addr(Xdmac* xdmac, uint32_t channel_num, uint32_t src_addr) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CSA = src_addr;
  }
}

void xdmac_channel_set_destination_addr(Xdmac* xdmac, uint32_t channel_num, uint32_t dst_addr) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CDA = dst_addr;
  }
}

void xdmac_channel_set_descriptor_addr(Xdmac* xdmac, uint32_t channel_num, uint32_t desc_addr,
                                       uint8_t ndaif) {
  if (valid(channel_num)) {
    // The low two address bits are cleared to make room for the interface bit: address 0x20400013
    // with ndaif 3 is stored as 0x20400011.
    xdmac->XDMAC_CHID[channel_num].XDMAC_CNDA = (desc_addr & 0xFFFFFFFCu) | (ndaif & 0x1u);
  }
}

void xdmac_channel_set_descriptor_control(Xdmac* xdmac, uint32_t channel_num, uint32_t config) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CNDC = config;
  }
}

void xdmac_channel_set_microblock_control(Xdmac* xdmac, uint32_t channel_num, uint32_t ublen) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CUBC = ublen;
  }
}

void xdmac_channel_set_block_control(Xdmac* xdmac, uint32_t channel_num, uint32_t blen) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CBC = blen;
  }
}

void xdmac_channel_set_config(Xdmac* xdmac, uint32_t channel_num, uint32_t config) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CC = config;
  }
}

void xdmac_channel_set_datastride_mempattern(Xdmac* xdmac, uint32_t channel_num, uint32_t dds_msp) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CDS_MSP = dds_msp;
  }
}

void xdmac_channel_set_source_microblock_stride(Xdmac* xdmac, uint32_t channel_num, uint32_t subs) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CSUS = subs;
  }
}

void xdmac_channel_set_destination_microblock_stride(Xdmac* xdmac, uint32_t channel_num,
                                                     uint32_t dubs) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CDUS = dubs;
  }
}

void xdmac_channel_enable(Xdmac* xdmac, uint32_t channel_num) {
  if (valid(channel_num)) {
    // A plain write, not a read-modify-write: zero bits leave the other channels alone. Channel 5
    // writes 0x20.
    xdmac->XDMAC_GE = 1u << channel_num;
  }
}

void xdmac_channel_disable(Xdmac* xdmac, uint32_t channel_num) {
  if (valid(channel_num)) {
    xdmac->XDMAC_GD = 1u << channel_num;
  }
}

uint32_t xdmac_channel_get_status(Xdmac* xdmac) { return xdmac->XDMAC_GS; }

void xdmac_enable_interrupt(Xdmac* xdmac, uint32_t channel_num) {
  if (valid(channel_num)) {
    // Opens only the global gate; the sources chosen with xdmac_channel_enable_interrupt must be
    // set too.
    xdmac->XDMAC_GIE = 1u << channel_num;
  }
}

void xdmac_disable_interrupt(Xdmac* xdmac, uint32_t channel_num) {
  if (valid(channel_num)) {
    xdmac->XDMAC_GID = 1u << channel_num;
  }
}

uint32_t xdmac_get_interrupt_mask(Xdmac* xdmac) { return xdmac->XDMAC_GIM; }

uint32_t xdmac_get_interrupt_status(Xdmac* xdmac) { return xdmac->XDMAC_GIS; }

void xdmac_channel_enable_interrupt(Xdmac* xdmac, uint32_t channel_num, uint32_t mask) {
  if (valid(channel_num)) {
    // Adds the sources in mask; zero bits do not switch off sources already enabled, which takes
    // xdmac_channel_disable_interrupt.
    xdmac->XDMAC_CHID[channel_num].XDMAC_CIE = mask;
  }
}

void xdmac_channel_disable_interrupt(Xdmac* xdmac, uint32_t channel_num, uint32_t mask) {
  if (valid(channel_num)) {
    xdmac->XDMAC_CHID[channel_num].XDMAC_CID = mask;
  }
}

uint32_t xdmac_channel_get_interrupt_mask(Xdmac* xdmac, uint32_t channel_num) {
  return valid(channel_num) ? static_cast<uint32_t>(xdmac->XDMAC_CHID[channel_num].XDMAC_CIM) : 0u;
}

uint32_t xdmac_channel_get_interrupt_status(Xdmac* xdmac, uint32_t channel_num) {
  // The read consumes the flags, so a handler should keep the value and test all its bits from
  // that copy. The cast forces a real register read on the host's proxy types too.
  return valid(channel_num) ? static_cast<uint32_t>(xdmac->XDMAC_CHID[channel_num].XDMAC_CIS) : 0u;
}
