// tavrin, the joint-sensor board's EEPROM-programming build: start-up, the data points it
// exchanges with the host, and the three timed tasks it hands to the scheduler.
//
// Contexts: main runs the start-up and then the main loop at thread level (it never
// returns); send_serial_data, receive_serial_data and write_all_eeprom run in the timed
// level (GMAC interrupt, one group per 1 ms, the table repeating every 5 ms).
//
// Data points (io_data, index = id): 0 the scheduler timestamp (value as float ns,
// timestamp its low 32 bits), 1..6 the filtered external-converter channels 0..5 in sample
// units, 7 the timestamp read after the six channels; points 0..7 are rewritten by every
// pass of the main loop.  Points 8..19 hold what the host last sent with that id and go out
// one per frame in turn.
//
// Failure: a frame due while the transmitter is still busy is skipped; host packets with a
// bad checksum are dropped by the parser, ids 20 and above ignored; without an EEPROM that
// acknowledges, programming never finishes and the purple slot never lights.
#pragma once

#include <stdint.h>

#include "e70_serial_io_uart.h"

#define IO_DATA_SIZE 20
// Ids of the main loop's points and the range of the rotating ninth point of a frame.
#define TAVRIN_ID_TIMESTAMP 0u
#define TAVRIN_ID_FIRST_CHANNEL 1u
#define TAVRIN_ID_TIMESTAMP_AFTER 7u
#define TAVRIN_XADC_CHANNELS 6u
#define TAVRIN_FIRST_ROTATING_ID 8u
#define TAVRIN_LAST_ROTATING_ID 19u

// Start-up settings.
#define TAVRIN_PERIPHERAL_HZ 150000000u
#define TAVRIN_XADC_HZ 25000u
#define TAVRIN_AFEC_RESOLUTION_BITS 16u
#define TAVRIN_AFEC_TEMPERATURE_CHANNEL 11u

// Written by the main loop (0..7) and by receive_serial_data (any id below 20); read by
// send_serial_data.  Each 32-bit field is written and read whole, nothing is locked.
extern e70_serial_io_data_t io_data[IO_DATA_SIZE];
// 1 while the record is being programmed, 0 once done; written by write_all_eeprom only.
extern uint8_t g_eeprom_write_not_done;

// Timed tasks.
void send_serial_data(void);
void receive_serial_data(void);
void write_all_eeprom(void);
