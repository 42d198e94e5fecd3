// CAN controller (SAM4E only): bit timing, mailboxes, transfer commands.
//
// can_init chooses the bit timing for a rate in kbit/s, enables the controller and waits
// (bounded) until it has synchronised to the bus.  Mailboxes 0..7 are set up with
// can_mailbox_init from a can_mb_conf_t record; a record with uc_obj_type
// CAN_MB_DISABLE_MODE clears the mailbox.  Start-up code sets the controller up; the
// mailbox read and write calls may be made from the one context that owns each mailbox.
#pragma once

#include <stdint.h>

#include "chip.h"

// Bus rates in kbit/s.
#define CAN_BPS_1000K 1000
#define CAN_BPS_800K 800
#define CAN_BPS_500K 500
#define CAN_BPS_250K 250
#define CAN_BPS_125K 125
#define CAN_BPS_50K 50
#define CAN_BPS_33K 33
#define CAN_BPS_25K 25
#define CAN_BPS_10K 10
#define CAN_BPS_5K 5

// Mailbox object types (CAN_MMR MOT).
#define CAN_MB_DISABLE_MODE 0
#define CAN_MB_RX_MODE 1
#define CAN_MB_RX_OVER_WR_MODE 2
#define CAN_MB_TX_MODE 3
#define CAN_MB_CONSUMER_MODE 4
#define CAN_MB_PRODUCER_MODE 5

// Results of the mailbox transfers.
#define CAN_MAILBOX_TRANSFER_OK 0
#define CAN_MAILBOX_NOT_READY 0x01
#define CAN_MAILBOX_RX_OVER 0x02
#define CAN_MAILBOX_RX_NEED_RD_AGAIN 0x04

#define CAN_DISABLE_ALL_INTERRUPT_MASK 0xFFFFFFFFu
#define CAN_MAILBOXES 8

typedef struct {
  uint32_t ul_mb_idx;   // mailbox 0..7
  uint8_t uc_obj_type;  // CAN_MB_xxx_MODE
  uint8_t uc_id_ver;    // 0 standard (11-bit) identifier, 1 extended (29-bit)
  uint8_t uc_length;    // data bytes 0..8
  uint8_t uc_tx_prio;   // transmit priority 0..15
  uint32_t ul_status;   // CAN_MSR as last read
  uint32_t ul_id_msk;   // acceptance mask (CAN_MAM layout)
  uint32_t ul_id;       // identifier (CAN_MID layout: standard id in bits 18..28)
  uint32_t ul_fid;      // family identifier of the last received message
  uint32_t ul_datal;    // data bytes 0..3
  uint32_t ul_datah;    // data bytes 4..7
} can_mb_conf_t;

// Sets the bit timing for `ul_baudrate` kbit/s from `ul_mck` Hz, clears every mailbox,
// enables the controller and waits (bounded) for it to synchronise.  Returns 1 when the
// controller synchronised, 0 when the rate cannot be made from MCK or no bus activity let it
// synchronise.
uint32_t can_init(Can* p_can, uint32_t ul_mck, uint32_t ul_baudrate);
// Only the bit-timing step: CAN_BR for the rate, with the controller disabled.  Returns 1,
// or 0 without writing when the rate cannot be made.
uint32_t can_set_baudrate(Can* p_can, uint32_t ul_mck, uint32_t ul_baudrate);

void can_enable(Can* p_can);
void can_disable(Can* p_can);
void can_enable_interrupt(Can* p_can, uint32_t dw_mask);
void can_disable_interrupt(Can* p_can, uint32_t dw_mask);
uint32_t can_get_interrupt_mask(Can* p_can);
uint32_t can_get_status(Can* p_can);

// Transfer and abort requests for the mailboxes of a bit mask.
void can_global_send_transfer_cmd(Can* p_can, uint8_t uc_mask);
void can_global_send_abort_cmd(Can* p_can, uint8_t uc_mask);

void can_reset_all_mailbox(Can* p_can);
void can_mailbox_init(Can* p_can, can_mb_conf_t* p_mailbox);
uint32_t can_mailbox_get_status(Can* p_can, uint8_t uc_index);
// Copies a received message into the record and frees the mailbox for the next one.
// Returns CAN_MAILBOX_NOT_READY when none waits, else CAN_MAILBOX_TRANSFER_OK, with
// CAN_MAILBOX_RX_OVER added when a message was lost before this one.
uint32_t can_mailbox_read(Can* p_can, can_mb_conf_t* p_mailbox);
// Loads identifier, data and length into a ready transmit mailbox (sent on the next
// transfer command).  Returns CAN_MAILBOX_NOT_READY when the mailbox is busy.
uint32_t can_mailbox_write(Can* p_can, can_mb_conf_t* p_mailbox);
// Requests the transfer of one mailbox.  Returns CAN_MAILBOX_NOT_READY when it is busy.
uint32_t can_mailbox_send_transfer_cmd(Can* p_can, can_mb_conf_t* p_mailbox);
