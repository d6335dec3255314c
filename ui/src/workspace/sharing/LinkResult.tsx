// A link just created, shown once: the warning to copy it now, the
// read-only address (selected on focus), "Copy" and the QR code. A new link
// (another address) starts again without the copy state and the QR code.
// Touches: DOM; bridge (through ./native).
import { useState } from "react";
import { FormError, SafeName } from "../../kit";
import { useCatalogue } from "../../i18n";
import { copyText, qrMatrix, type QrMatrix } from "./native";
import { QrCode } from "./QrCode";
import "./sharing.css";

export interface LinkResultProps {
  url: string;
  sectionClass: string;
  urlLabel: string;
  qrClass: string;
  qrLabel: string;
  // Shown above the warning (an upload request's title).
  heading?: string;
  // Shown below the warning (the key in an encrypted file's link).
  note?: string;
}

function LinkResultOnce(props: LinkResultProps) {
  const catalogue = useCatalogue();
  const texts = catalogue();
  const [copied, setCopied] = useState(false);
  const [matrix, setMatrix] = useState<QrMatrix | null>(null);
  const [error, setError] = useState<unknown>(null);

  const copy = async () => {
    setError(null);
    try {
      await copyText(props.url, () => catalogue().sharing.copyFailed);
      setCopied(true);
    } catch (failure) {
      setError(failure);
    }
  };
  const showQr = async () => {
    setError(null);
    try {
      setMatrix(await qrMatrix(props.url));
    } catch (failure) {
      setError(failure);
    }
  };

  return (
    <section className={props.sectionClass}>
      {props.heading ? (
        <h3>
          <SafeName name={props.heading} />
        </h3>
      ) : null}
      <p>{texts.sharing.copyNow}</p>
      {props.note ? <p className="subtle">{props.note}</p> : null}
      <label>
        <span>{props.urlLabel}</span>
        <input type="text" readOnly value={props.url} onFocus={(event) => event.currentTarget.select()} />
      </label>
      <div className="dialog-actions">
        <button type="button" className="button primary" onClick={() => void copy()}>
          {copied ? texts.common.copied : texts.common.copy}
        </button>
        <button type="button" className="button" onClick={() => void showQr()}>
          {texts.sharing.showQr}
        </button>
      </div>
      <FormError error={error} />
      {matrix ? <QrCode matrix={matrix} className={props.qrClass} label={props.qrLabel} /> : null}
    </section>
  );
}

export function LinkResult(props: LinkResultProps) {
  return <LinkResultOnce key={props.url} {...props} />;
}
