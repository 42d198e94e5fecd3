// Board start-up of pelorin: the pin map.
#pragma once

// Enables the PIO clocks and sets every pin of the board's pin map, except the pins that
// config_dacc and config_motor_drive set up and the index line's edge detection.
void board_init(void);
