// PDC operations on the PDC register block of chip.h (SAM4E).
#include "pdc.h"

// Loads, starts, stops and observes DMA transfers by direct access to one peripheral's PDC block.
// The init calls store the address and count of the present and the next buffer, and
// pdc_enable_transfer then opens the directions named in its mask. The packets are read only
// during the call, but the buffers they point to must stay valid until the hardware has finished
// with them.
void pdc_tx_init(Pdc* p_pdc, pdc_packet_t* p_packet, pdc_packet_t* p_next_packet) {
  if (p_packet != nullptr) {
    p_pdc->PERIPH_TPR = p_packet->ul_addr;
    p_pdc->PERIPH_TCR = p_packet->ul_size;
  }
  if (p_next_packet != nullptr) {
    p_pdc->PERIPH_TNPR = p_next_packet->ul_addr;
    p_pdc->PERIPH_TNCR = p_next_packet->ul_size;
  }
}

void pdc_rx_init(Pdc* p_pdc, pdc_packet_t* p_packet, pdc_packet_t* p_next_packet) {
  if (p_packet != nullptr) {
    p_pdc->PERIPH_RPR = p_packet->ul_addr;
    p_pdc->PERIPH_RCR = p_packet->ul_size;
  }
  if (p_next_packet != nullptr) {
    p_pdc->PERIPH_RNPR = p_next_packet->ul_addr;
    p_pdc->PERIPH_RNCR = p_next_packet->ul_size;
  }
}

void pdc_rx_clear_cnt(Pdc* p_pdc) {
  // The next counter first, so that it cannot be loaded into the emptied present one.
  p_pdc->PERIPH_RNCR = 0;
  p_pdc->PERIPH_RCR = 0;
}

void pdc_enable_transfer(Pdc* p_pdc, uint32_t ul_controls) {
  // Enable and disable have separate bits and a zero bit changes nothing, so starting one
  // direction leaves the other as it was.
  p_pdc->PERIPH_PTCR = ul_controls & (PERIPH_PTCR_RXTEN | PERIPH_PTCR_TXTEN);
}

void pdc_disable_transfer(Pdc* p_pdc, uint32_t ul_controls) {
  p_pdc->PERIPH_PTCR = ul_controls & (PERIPH_PTCR_RXTDIS | PERIPH_PTCR_TXTDIS);
}

uint32_t pdc_read_status(Pdc* p_pdc) { return p_pdc->PERIPH_PTSR; }

// The hardware moves these values during a transfer, so a pointer and a counter read by two calls
// may belong to different moments.
uint32_t pdc_read_rx_ptr(Pdc* p_pdc) { return p_pdc->PERIPH_RPR; }
uint32_t pdc_read_rx_counter(Pdc* p_pdc) { return p_pdc->PERIPH_RCR; }
uint32_t pdc_read_tx_ptr(Pdc* p_pdc) { return p_pdc->PERIPH_TPR; }
uint32_t pdc_read_tx_counter(Pdc* p_pdc) { return p_pdc->PERIPH_TCR; }
uint32_t pdc_read_rx_next_ptr(Pdc* p_pdc) { return p_pdc->PERIPH_RNPR; }
uint32_t pdc_read_rx_next_counter(Pdc* p_pdc) { return p_pdc->PERIPH_RNCR; }
uint32_t pdc_read_tx_next_ptr(Pdc* p_pdc) { return p_pdc->PERIPH_TNPR; }
uint32_t pdc_read_tx_next_counter(Pdc* p_pdc) { return p_pdc->PERIPH_TNCR; }
