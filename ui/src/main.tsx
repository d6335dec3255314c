import { mount } from "./bootstrap/mount";
import "./styles.css";

mount(document);
