/* Runs PROGRAM once with INPUT as its standard input (and OUTPUT, or /dev/null, as its standard
 * output) and prints "WALL_NS PEAK_KIB". It is small and static on purpose: a child's peak
 * resident memory counts the pages of the process it was spawned from. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fputs("usage: spawn_stats INPUT PROGRAM [OUTPUT]\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[1], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, argc == 4 ? argv[3] : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* child_argv[] = {argv[2], NULL};
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawn(&pid, argv[2], &actions, NULL, child_argv, environ) != 0) {
        perror("posix_spawn");
        return 1;
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", argv[2]);
        return 1;
    }
    printf("%lld %ld\n",
           (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec),
           usage.ru_maxrss);
    return 0;
}
