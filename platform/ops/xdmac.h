// XDMAC (SAM E70 only): channel set-up, enable and interrupts.
//
// A channel (0..23) is programmed while disabled: addresses, microblock length, block and
// stride controls, then its configuration word (XDMAC_CC).  Enabling it in XDMAC_GE starts
// the transfer; XDMAC_GS shows it busy until the programmed block has moved.  With end of
// block enabled in XDMAC_CIE and the channel's bit in XDMAC_GIE the XDMAC interrupt follows.
// Reading a channel's XDMAC_CIS clears it.  A channel number above 23 is ignored by the
// setters and reads as 0.  Addresses are 32-bit bus addresses (reg_address_of in reg.h).
// The calls may be made from any context that owns the channel.
#pragma once

#include <stdint.h>

#include "chip.h"

// One channel's settings, in the register order of xdmac_configure_transfer.
typedef struct {
  uint32_t mbr_ubc;  // XDMAC_CUBC: data count of one microblock
  uint32_t mbr_sa;   // XDMAC_CSA: source address
  uint32_t mbr_da;   // XDMAC_CDA: destination address
  uint32_t mbr_cfg;  // XDMAC_CC: configuration
  uint32_t mbr_bc;   // XDMAC_CBC: microblocks per block minus one
  uint32_t mbr_ds;   // XDMAC_CDS_MSP: data stride and memory pattern
  uint32_t mbr_sus;  // XDMAC_CSUS: source microblock stride
  uint32_t mbr_dus;  // XDMAC_CDUS: destination microblock stride
} xdmac_channel_config_t;

// Clears the channel's pending status (one read of XDMAC_CIS), then writes CSA, CDA, CUBC,
// CBC, CDS_MSP, CSUS, CDUS and last CC from `p_cfg`.  Descriptor registers are not touched.
void xdmac_configure_transfer(Xdmac* xdmac, uint32_t channel_num, xdmac_channel_config_t* p_cfg);

void xdmac_channel_set_source_addr(Xdmac* xdmac, uint32_t channel_num, uint32_t src_addr);
void xdmac_channel_set_destination_addr(Xdmac* xdmac, uint32_t channel_num, uint32_t dst_addr);
// XDMAC_CNDA = next descriptor address (word aligned) | interface bit `ndaif`.
void xdmac_channel_set_descriptor_addr(Xdmac* xdmac, uint32_t channel_num, uint32_t desc_addr,
                                       uint8_t ndaif);
void xdmac_channel_set_descriptor_control(Xdmac* xdmac, uint32_t channel_num, uint32_t config);
void xdmac_channel_set_microblock_control(Xdmac* xdmac, uint32_t channel_num, uint32_t ublen);
void xdmac_channel_set_block_control(Xdmac* xdmac, uint32_t channel_num, uint32_t blen);
void xdmac_channel_set_config(Xdmac* xdmac, uint32_t channel_num, uint32_t config);
void xdmac_channel_set_datastride_mempattern(Xdmac* xdmac, uint32_t channel_num, uint32_t dds_msp);
void xdmac_channel_set_source_microblock_stride(Xdmac* xdmac, uint32_t channel_num, uint32_t subs);
void xdmac_channel_set_destination_microblock_stride(Xdmac* xdmac, uint32_t channel_num,
                                                     uint32_t dubs);

// XDMAC_GE / XDMAC_GD with the channel's bit; XDMAC_GS (bit n set while channel n is busy).
void xdmac_channel_enable(Xdmac* xdmac, uint32_t channel_num);
void xdmac_channel_disable(Xdmac* xdmac, uint32_t channel_num);
uint32_t xdmac_channel_get_status(Xdmac* xdmac);

// Global interrupt enable of a channel (XDMAC_GIE / XDMAC_GID), mask and status.
void xdmac_enable_interrupt(Xdmac* xdmac, uint32_t channel_num);
void xdmac_disable_interrupt(Xdmac* xdmac, uint32_t channel_num);
uint32_t xdmac_get_interrupt_mask(Xdmac* xdmac);
uint32_t xdmac_get_interrupt_status(Xdmac* xdmac);

// Channel interrupt sources (XDMAC_CIE_xxx bits): enable, disable, mask, and the status,
// whose read clears it.
void xdmac_channel_enable_interrupt(Xdmac* xdmac, uint32_t channel_num, uint32_t mask);
void xdmac_channel_disable_interrupt(Xdmac* xdmac, uint32_t channel_num, uint32_t mask);
uint32_t xdmac_channel_get_interrupt_mask(Xdmac* xdmac, uint32_t channel_num);
uint32_t xdmac_channel_get_interrupt_status(Xdmac* xdmac, uint32_t channel_num);
