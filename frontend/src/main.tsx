import { bootLauncher } from "./boot/boot";
import "./styles/index.css";

void bootLauncher(document.getElementById("root"));
