/* The comparison point for the benchmarks: the same dialogue on scanf and printf. */
#include <stdio.h>

/* Prompts and reads one real; false at end of input or at text that is not a number. */
static int ask_real(const char* prompt, float* value) {
    printf("%s", prompt);
    return scanf("%f", value) == 1;
}

int main(void) {
    char answer[256] = "Y";
    int part = 0;
    float c = 0, t = 0, nx = 0, R = 0;

    puts("Program of Pelmorin");
    puts("By Miss A. Comparison");
    puts("Class 1/1 No.1 ID1");
    puts("Benchmark School");
    puts("Advisor : Mr.Baseline");
    puts("Teacher : Mr.Baseline");
    puts("Please choose Type of changes ");
    while (answer[0] == 'Y' || answer[0] == 'y') {
        puts("R = Rate ");
        puts("c = concentration ");
        puts("t = time ");
        puts("nx = mol x ");
        printf("\n\tPlease input part : ");
        if (scanf("%d", &part) != 1) {
            return 0;
        }
        if (part == 1) {
            if (!ask_real("input c = ", &c) || !ask_real("input t = ", &t)) {
                return 0;
            }
            R = c / t;
            printf("output R = c/t is %.2f ", R);
        }
        if (part == 2) {
            if (!ask_real("input nx = ", &nx) || !ask_real("input c = ", &c) ||
                !ask_real("input t = ", &t)) {
                return 0;
            }
            R = -(long double)c / ((long double)t * nx);
            printf("output R = -c/(t*nx)is %.2f ", R);
        }
        puts("\n\t\t------------------------------------------------");
        printf("\n\tContinue(Y) or Exit(N)? : ");
        /* Bounded, so a long answer cannot overrun the buffer. */
        if (scanf("%255s", answer) != 1) {
            return 0;
        }
    }
    return 0;
}
