// ratecalc's WebAssembly runtime: the WASI calls the program imports, and reads that wait for
// input without blocking the page (the module is built with Binaryen's asyncify).
"use strict";

const RatecalcRuntime = (() => {
    // WASI preview 1 error numbers.
    const SUCCESS = 0;
    const BADF = 8;
    const SPIPE = 70;

    // asyncify_get_state() while the stack unwinds.
    const UNWINDING = 1;

    // Room for the frames of a suspended read: the read path is a few calls deep.
    const PAGE = 65536;

    // Thrown by proc_exit to leave the module.
    class ProgramExit {
        constructor(status) {
            this.status = status;
        }
    }

    // One run of the program: a fresh instance, standard input fed by send() and end(), and
    // standard output and error handed to the callbacks as they are written. start() resolves
    // to the exit status.
    class Run {
        // module: a compiled WebAssembly.Module, or the same program as JavaScript (RatecalcJs:
        // a function from the WASI calls to the exports); onOutput(bytes), onError(bytes):
        // Uint8Array copies, in order; onRead(): called each time the program waits for input.
        constructor(module, { onOutput, onError = () => {}, onRead = () => {} }) {
            this.module = module;
            this.onOutput = onOutput;
            this.onError = onError;
            this.onRead = onRead;
            this.pending = [];
            this.ended = false;
            this.wake = null;
            this.rewinding = false;
        }

        // Queues bytes (a Uint8Array) for standard input.
        send(bytes) {
            if (this.ended || bytes.length === 0) {
                return;
            }
            this.pending.push(bytes);
            this.wakeUp();
        }

        // Ends standard input: once what was sent is read, reads return end of input.
        end() {
            this.ended = true;
            this.wakeUp();
        }

        wakeUp() {
            if (this.wake) {
                const wake = this.wake;
                this.wake = null;
                wake();
            }
        }

        async start() {
            // Instantiated at once, not awaited: the banner and first prompt are on the screen
            // in the same task that loads the page.
            const wasi = {
                fd_read: (fd, iovs, count, nread) => this.fdRead(fd, iovs, count, nread),
                fd_write: (fd, iovs, count, nwritten) => this.fdWrite(fd, iovs, count, nwritten),
                fd_close: (fd) => (fd <= 2 ? SUCCESS : BADF),
                // The streams are a console: nothing on them can seek.
                fd_seek: (fd) => (fd <= 2 ? SPIPE : BADF),
                proc_exit: (status) => {
                    throw new ProgramExit(status);
                },
            };
            this.exports = typeof this.module === "function"
                ? this.module(wasi)
                : new WebAssembly.Instance(this.module, { wasi_snapshot_preview1: wasi }).exports;
            this.memory = this.exports.memory;
            // The program allocates nothing, so a page past its memory is free for the
            // saved frames.
            this.data = this.memory.grow(1) * PAGE;
            try {
                for (;;) {
                    this.exports._start();
                    if (this.exports.asyncify_get_state() !== UNWINDING) {
                        return 0;
                    }
                    this.exports.asyncify_stop_unwind();
                    await new Promise((resolve) => {
                        this.wake = resolve;
                    });
                    this.exports.asyncify_start_rewind(this.data);
                    this.rewinding = true;
                }
            } catch (error) {
                if (error instanceof ProgramExit) {
                    return error.status;
                }
                throw error;
            }
        }

        fdRead(fd, iovs, count, nread) {
            if (this.rewinding) {
                this.exports.asyncify_stop_rewind();
                this.rewinding = false;
            }
            if (fd !== 0) {
                return BADF;
            }
            if (this.pending.length === 0 && !this.ended) {
                // Nothing to read yet: unwind to start(), which waits and then rewinds back
                // into this same call.
                this.onRead();
                const view = new Int32Array(this.memory.buffer, this.data, 2);
                view[0] = this.data + 8;
                view[1] = this.data + PAGE;
                this.exports.asyncify_start_unwind(this.data);
                return SUCCESS;
            }
            const memory = new Uint8Array(this.memory.buffer);
            const vectors = new Uint32Array(this.memory.buffer, iovs, count * 2);
            let total = 0;
            for (let i = 0; i < count && this.pending.length > 0; i++) {
                let at = vectors[2 * i];
                let room = vectors[2 * i + 1];
                while (room > 0 && this.pending.length > 0) {
                    const head = this.pending[0];
                    const n = Math.min(room, head.length);
                    memory.set(head.subarray(0, n), at);
                    at += n;
                    room -= n;
                    total += n;
                    if (n === head.length) {
                        this.pending.shift();
                    } else {
                        this.pending[0] = head.subarray(n);
                    }
                }
            }
            new Uint32Array(this.memory.buffer, nread, 1)[0] = total;
            return SUCCESS;
        }

        fdWrite(fd, iovs, count, nwritten) {
            if (fd !== 1 && fd !== 2) {
                return BADF;
            }
            const vectors = new Uint32Array(this.memory.buffer, iovs, count * 2);
            let total = 0;
            for (let i = 0; i < count; i++) {
                const bytes = new Uint8Array(this.memory.buffer, vectors[2 * i], vectors[2 * i + 1]);
                if (bytes.length > 0) {
                    (fd === 1 ? this.onOutput : this.onError)(bytes.slice());
                }
                total += bytes.length;
            }
            new Uint32Array(this.memory.buffer, nwritten, 1)[0] = total;
            return SUCCESS;
        }
    }

    return { Run };
})();

if (typeof module === "object" && module.exports) {
    module.exports = RatecalcRuntime;
}
