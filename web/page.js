// The page around ratecalc: a console screen, one input line, and a fresh run on request.
"use strict";

(() => {
    const screen = document.getElementById("screen");
    const form = document.getElementById("line-form");
    const line = document.getElementById("line");
    const prompt = document.getElementById("prompt");
    const endButton = document.getElementById("end-input");
    const saveButton = document.getElementById("save");
    const newRunButton = document.getElementById("new-run");
    const enterButton = form.querySelector("button[type=submit]");
    const status = document.getElementById("status");
    const problems = document.getElementById("problems");
    const announcer = document.getElementById("announcer");
    const lastOutput = document.getElementById("last-output");

    // The controls that feed the program, once there is no program to feed.
    function takeInputAway() {
        line.disabled = true;
        enterButton.disabled = true;
        endButton.disabled = true;
    }

    // Older than every browser the page is made for (Edge before 79 has neither TextEncoder
    // nor TextDecoder): it says so, rather than stop here and leave an empty screen.
    if (typeof TextEncoder === "undefined" || typeof TextDecoder === "undefined") {
        screen.textContent = "This browser is too old to run ratecalc: it needs Chrome 58, " +
            "Edge 79, Firefox 52 or Safari 11, or newer.\n";
        screen.setAttribute("aria-busy", "false");
        status.textContent = "ratecalc cannot run in this browser.";
        takeInputAway();
        return;
    }
    const encoder = new TextEncoder();

    // The module is small enough to compile on the spot (well under a millisecond a kilobyte);
    // awaiting a background compile would only add task switches before the first prompt.
    function compile() {
        const text = document.getElementById("ratecalc-module").textContent.trim();
        let bytes;
        if (Uint8Array.fromBase64) {
            bytes = Uint8Array.fromBase64(text);
        } else {
            const binary = atob(text);
            bytes = new Uint8Array(binary.length);
            for (let i = 0; i < binary.length; i++) {
                bytes[i] = binary.charCodeAt(i);
            }
        }
        return new WebAssembly.Module(bytes);
    }
    // A module that copies memory with memory.copy: the one feature past the first version of
    // WebAssembly that ratecalc's module uses (Chrome 75, Firefox 79, Safari 15).
    const BULK_MEMORY = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1,
        0, 5, 3, 1, 0, 1, 10, 14, 1, 12, 0, 65, 0, 65, 0, 65, 0, 252, 10, 0, 0, 11]);
    // Why the module cannot run here, if it cannot: "off" where there is no WebAssembly at all
    // (Lockdown Mode, a JavaScript engine without its JIT, a school's device settings), "old"
    // where the browser lacks a feature the module uses or refuses it under the page's policy.
    // Only an instance shows the refusal: Chrome before 97 knows no 'wasm-unsafe-eval' and
    // refuses to compile, and Safari 15 compiles but refuses to instantiate.
    let compiled = null;
    let missing = null;
    if (typeof WebAssembly !== "object") {
        missing = "off";
    } else if (!WebAssembly.validate(BULK_MEMORY)) {
        missing = "old";
    } else {
        try {
            new WebAssembly.Instance(new WebAssembly.Module(BULK_MEMORY));
        } catch (error) {
            missing = "old";
            // Asked for and handled here: no problem of the page's.
            window.ratecalcExpect("wasm-eval");
        }
        if (!missing) {
            try {
                compiled = compile();
            } catch (error) {
                missing = "old";
            }
        }
    }

    let run = null;
    let readyMarked = false;
    let scrollQueued = false;
    let decoder = null;
    let inputOpen = false;
    // The screen's text after its last line end: the open prompt, if any.
    let openLine = "";
    // The program's output since the last announcement.
    let unsaid = "";

    // Appends text to the screen as the program's output, an echo of the user's input, or an
    // error. Runs of one kind share a text node, so a long session stays cheap.
    function show(kind, text) {
        if (text === "") {
            return;
        }
        const last = screen.lastElementChild;
        if (last && last.className === kind) {
            last.firstChild.appendData(text);
        } else {
            const span = document.createElement("span");
            span.className = kind;
            span.append(text);
            screen.append(span);
        }
        if (kind !== "echo") {
            unsaid += text;
        }
        scrollToEnd();
        // The input is named by the open prompt. Only the new text is looked at, so the cost
        // stays the same however long the session grows.
        const cut = text.lastIndexOf("\n");
        openLine = cut < 0 ? openLine + text : text.slice(cut + 1);
        prompt.textContent = openLine.trim() || "Input";
    }

    // Output as a screen reader is handed it: its blanks, tabs and line ends run together.
    function spoken(text) {
        return text.replace(/\s+/g, " ").trim();
    }

    // Hands a screen reader what the program wrote since it last waited, once. Each piece is a
    // new node in a live region of its own: screen readers read a whole text node again when
    // text is added to it, and the screen itself would have them read its name with every piece.
    // Only the last few pieces are kept; removals are not announced.
    function announce(text) {
        const said = spoken(text);
        if (said === "") {
            return;
        }
        const piece = document.createElement("p");
        piece.textContent = said;
        announcer.append(piece);
        while (announcer.childElementCount > 3) {
            announcer.firstElementChild.remove();
        }
    }

    function announceOutput() {
        // Screen readers drop what a live region says while its page is still loading, and
        // announce the load itself over whatever they are saying: the banner and first prompt,
        // written while the page loads, are said half a second after it has loaded.
        if (document.readyState !== "complete") {
            window.addEventListener("load", () => setTimeout(announceOutput, 500), { once: true });
            return;
        }
        const text = unsaid;
        unsaid = "";
        announce(text);
    }

    // Keeps the newest output in view, once a frame just before it is drawn: reading the
    // screen's height at each write would lay the page out again for every piece of output.
    function scrollToEnd() {
        if (scrollQueued) {
            return;
        }
        scrollQueued = true;
        requestAnimationFrame(() => {
            scrollQueued = false;
            screen.scrollTop = screen.scrollHeight;
        });
    }

    // Until the first answer the input's name is the whole first screen, ending with the
    // prompt: a screen reader reads the focused input whenever it reaches it, however late,
    // where an announcement made while it was busy with a browser's new window is lost. A
    // braille display shows the name as well, which a description is not, and Orca reads a
    // name afresh where it keeps a braille label as it first found it. The echo of the first
    // answer names the input by its open line again (show).
    function nameFirstScreen() {
        const said = spoken(unsaid);
        unsaid = "";
        if (said !== "") {
            prompt.textContent = said;
        }
    }

    // Sends text to the program's standard input, echoed where a terminal echoes it.
    function send(text) {
        if (!inputOpen) {
            return;
        }
        show("echo", text);
        screen.setAttribute("aria-busy", "true");
        run.send(encoder.encode(text));
    }

    function endInput() {
        if (!inputOpen) {
            return;
        }
        inputOpen = false;
        run.end();
    }

    // As Ctrl-D at a terminal: what is on the line goes without a line end; on an empty line
    // the input ends.
    function controlD() {
        const text = line.value;
        line.value = "";
        if (text === "") {
            endInput();
        } else {
            send(text);
        }
    }

    // Resolves once the page has been drawn: after the accessibility events of this frame have
    // gone out. A hidden page draws nothing, and has nobody to mislead.
    function afterFrame() {
        return new Promise((resolve) => {
            if (document.hidden) {
                resolve();
            } else {
                requestAnimationFrame(() => setTimeout(resolve));
            }
        });
    }

    // The end is said as part of New run's name, and any output not yet said (answers typed
    // ahead bring the last result in this same step) as its description, both in place before
    // the focus moves there: a screen reader reads them as it reaches the button, whatever
    // order the browser sends the focus and the text in, where a live message sent meanwhile
    // can be dropped by a screen reader busy with the focus change. (Labelled by the status
    // line instead, the button would have the end said twice, as its label and in its name.)
    // The focus moves before the input is disabled: disabling the focused input first would
    // drop the focus to the page, and a screen reader would announce the input on its way out.
    function finish(message) {
        inputOpen = false;
        screen.setAttribute("aria-busy", "false");
        // The input may still be named by the first screen, where the input ended at once.
        prompt.textContent = openLine.trim() || "Input";
        lastOutput.textContent = spoken(unsaid);
        unsaid = "";
        status.textContent = message;
        newRunButton.setAttribute("aria-label", `${message} ${newRunButton.textContent}`);
        newRunButton.hidden = false;
        newRunButton.focus();
        takeInputAway();
        // The status line takes room from the screen: its last line stays in view.
        scrollToEnd();
    }

    async function start() {
        // Emptied through textContent: replaceChildren() is newer (Safari 14, Chrome 86) than
        // the browsers the JavaScript build is for.
        screen.textContent = "";
        announcer.textContent = "";
        openLine = "";
        unsaid = "";
        status.textContent = "";
        lastOutput.textContent = "";
        newRunButton.removeAttribute("aria-label");
        prompt.textContent = "Input";
        line.value = "";
        line.disabled = false;
        enterButton.disabled = false;
        endButton.disabled = false;
        newRunButton.hidden = true;
        decoder = new TextDecoder();
        inputOpen = true;
        let waited = false;
        run = new RatecalcRuntime.Run(compiled || window.RatecalcJs, {
            onOutput: (bytes) => show("out", decoder.decode(bytes, { stream: true })),
            onError: (bytes) => show("error", new TextDecoder().decode(bytes)),
            onRead: () => {
                screen.setAttribute("aria-busy", "false");
                // The first prompt is written, for whoever measures the page: as an empty page
                // that writes it would mark it, before the browser lays the page out.
                if (!readyMarked) {
                    readyMarked = true;
                    performance.mark("ratecalc-first-prompt");
                }
                if (waited) {
                    announceOutput();
                    return;
                }
                // The input takes the focus when the program first waits for it: focusing lays
                // the page out, and once the prompt is written it is laid out once. It is
                // named first, so that the focus arrives with the first screen.
                waited = true;
                // Where the input has the focus already (a Tab pressed while the JavaScript
                // build was on its way), focusing it again fires nothing: the first screen is
                // said as any other output is.
                if (document.activeElement === line) {
                    announceOutput();
                    return;
                }
                nameFirstScreen();
                line.focus();
            },
        });
        let message;
        try {
            const code = await run.start();
            message = `ratecalc has ended (exit status ${code}).`;
        } catch (error) {
            message = `ratecalc stopped: ${error.message}`;
        }
        // The last answer was cleared from the input in this same frame, and Firefox tells
        // screen readers about the input's caret after anything else in a frame: were the
        // focus to move now, a screen reader would follow that late news back to the input.
        await afterFrame();
        finish(message);
    }

    form.addEventListener("submit", (event) => {
        event.preventDefault();
        const text = line.value;
        line.value = "";
        send(`${text}\n`);
        line.focus();
    });

    // Ctrl and the key that types D. A Latin layout says which letter its key types (Dvorak's D
    // is QWERTY's H, and its QWERTY D types E, whose Ctrl shortcut stays the browser's); a
    // Cyrillic, Greek, Hebrew or Arabic one reports its own letter, and only the code says
    // the key is where D is. A composition in progress keeps the key.
    const LATIN_LETTER = /^[a-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u1e00-\u1eff]$/i;
    line.addEventListener("keydown", (event) => {
        const key = event.key || "";
        const isD = LATIN_LETTER.test(key) ? key.toLowerCase() === "d" : event.code === "KeyD";
        if (event.ctrlKey && !event.altKey && !event.metaKey && !event.isComposing && isD) {
            event.preventDefault();
            controlD();
        }
    });

    // Several lines pasted at once are sent as typed; a last line without its line end stays
    // on the input line.
    line.addEventListener("paste", (event) => {
        const text = event.clipboardData.getData("text/plain");
        if (!/[\r\n]/.test(text)) {
            return;
        }
        event.preventDefault();
        const before = line.value.slice(0, line.selectionStart);
        const after = line.value.slice(line.selectionEnd);
        const lines = (before + text).split(/\r\n|\r|\n/);
        const rest = lines.pop();
        for (const whole of lines) {
            send(`${whole}\n`);
        }
        line.value = rest + after;
        line.setSelectionRange(rest.length, rest.length);
    });

    endButton.addEventListener("click", () => {
        // A terminal's Ctrl-D twice: the line as it stands, then the end.
        send(line.value);
        line.value = "";
        endInput();
    });

    saveButton.addEventListener("click", () => {
        const url = URL.createObjectURL(
            new Blob([screen.textContent], { type: "text/plain;charset=utf-8" }),
        );
        const link = document.createElement("a");
        link.href = url;
        link.download = "ratecalc-transcript.txt";
        document.body.append(link);
        link.click();
        link.remove();
        // The download has its own copy once it starts; the URL is only a handle.
        setTimeout(() => URL.revokeObjectURL(url), 10000);
    });

    newRunButton.addEventListener("click", () => {
        start();
    });

    // What journal.js noted, for whoever looks after the site: a refused request or an
    // uncaught error says more here than a page that quietly does less.
    function showProblems() {
        if (window.ratecalcProblems.length > 0) {
            problems.textContent = `This page met a problem: ${window.ratecalcProblems.join("; ")}`;
            problems.hidden = false;
        }
    }
    window.addEventListener("securitypolicyviolation", showProblems);
    window.addEventListener("error", showProblems);
    showProblems();

    // Says why nothing can run, where the screen would be, and takes away the controls that
    // could only pretend to work. The hosted copy runs where this file cannot, so it is named.
    const version = document.querySelector("h1 .version").textContent;
    const HOSTED = "The copy of ratecalc that a school puts on its web site " +
        `(ratecalc-${version}-web.zip) runs in this browser as plain JavaScript.`;
    function unavailable(why) {
        screen.classList.add("message");
        screen.textContent = {
            off: "This browser has WebAssembly turned off (for example by Lockdown Mode on an " +
                "iPhone or iPad, or by a school's device settings), so this file cannot run " +
                `ratecalc here. ${HOSTED}\n`,
            old: "This browser is too old to run this file: it needs Chrome or Edge 97, " +
                `Firefox 79 or Safari 16, or newer. ${HOSTED}\n`,
            unloaded: "This browser cannot run WebAssembly here, and the JavaScript copy of " +
                "ratecalc could not be loaded from the site. Reload the page when the network " +
                "is back.\n",
            mismatched: "This browser cannot run WebAssembly here, and the site gave this " +
                "page the JavaScript copy of another version of ratecalc (the site may be " +
                "part way through an update). Reload the page in a while.\n",
        }[why];
        screen.setAttribute("aria-busy", "false");
        unsaid = screen.textContent;
        announceOutput();
        status.textContent = "ratecalc cannot run in this browser.";
        takeInputAway();
    }

    // The hosted site keeps itself for offline use. From file:// there is no worker to have,
    // and without one the page works just the same. Where the site cannot keep itself, the
    // page says so in a line of its own, quietly: it still works while the site is there.
    const worker = document.documentElement.dataset.worker;
    function notOffline(reason) {
        const offline = document.getElementById("offline");
        offline.textContent = `This copy of ratecalc will not open without the network: ${reason}.`;
        offline.hidden = false;
        console.warn(offline.textContent);
    }
    // Resolves to whether the host gives `file` as JavaScript, so that a worker it will not
    // serve (a 404, another type, a redirect to a sign-in page) is not blamed on the browser.
    // The page may fetch nothing, but it may load its own scripts: a module preload fetches
    // and checks the type without running anything. A browser that cannot preload modules
    // says nothing either way, and is taken to have been given the file.
    function hostServes(file) {
        return new Promise((resolve) => {
            const probe = document.createElement("link");
            const settle = (served) => {
                probe.remove();
                resolve(served);
            };
            probe.rel = "modulepreload";
            probe.href = file;
            probe.addEventListener("load", () => settle(true));
            probe.addEventListener("error", () => settle(false));
            setTimeout(() => settle(true), 5000);
            document.head.append(probe);
        });
    }
    if (worker && /^https?:$/.test(location.protocol)) {
        if (!window.isSecureContext || !("serviceWorker" in navigator)) {
            notOffline(window.isSecureContext ? "this browser keeps no sites for offline use"
                : "the site is not served over https");
        } else {
            navigator.serviceWorker.register(worker).then((registration) => {
                // A worker that fails to install (a file the host would not give, say) goes
                // straight from installing to redundant, and keeps nothing.
                const installing = registration.installing;
                if (installing) {
                    installing.addEventListener("statechange", () => {
                        if (installing.state === "redundant" && !registration.active) {
                            notOffline("a file of the site could not be kept");
                        }
                    });
                }
            }, (error) => {
                hostServes(worker).then((served) => notOffline(served
                    ? `the browser refused (${error.message})`
                    : `the site does not serve ${worker} as JavaScript`));
            });
        }
    }

    // Where the module cannot run, the hosted site has the same program as JavaScript, loaded
    // only then, as a file of its own under the site's policy.
    const fallback = document.documentElement.dataset.fallback;
    if (compiled) {
        start();
    } else if (fallback) {
        const script = document.createElement("script");
        script.src = fallback;
        // Only the copy made with this page: a site part way through an update may give the
        // other version's.
        script.addEventListener("load", () => {
            // A file that loads but is not the program (an upload cut short, a host's page
            // given in its place) defines nothing.
            if (typeof window.RatecalcJs !== "function") {
                unavailable("unloaded");
            } else if (window.RatecalcJs.version === version) {
                start();
            } else {
                unavailable("mismatched");
            }
        });
        script.addEventListener("error", () => unavailable("unloaded"));
        document.body.append(script);
    } else {
        unavailable(missing);
    }
})();
