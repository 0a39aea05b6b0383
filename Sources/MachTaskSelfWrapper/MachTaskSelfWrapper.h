#ifndef MACH_TASK_SELF_WRAPPER_H
#define MACH_TASK_SELF_WRAPPER_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The subject of the process's memory queries: on this system the calling
   process's own id (its /proc/<pid> entry). */
pid_t get_current_task_port(void);

#ifdef __cplusplus
}
#endif

#endif
