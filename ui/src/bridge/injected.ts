// The shell's document-start script, built on its own as one classic script without imports.
import { installBridge } from "./pageBridge";

installBridge(window);
