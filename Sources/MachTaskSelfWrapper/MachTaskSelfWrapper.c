/*
 * Reports the calling process's own id, obtained through getpid.
 */
#include "MachTaskSelfWrapper/MachTaskSelfWrapper.h"

#include <unistd.h>

pid_t get_current_task_port(void) { return getpid(); }
