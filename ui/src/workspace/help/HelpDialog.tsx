// The help sheet: the topics in their order, the current topic's article
// (its heading takes the focus on every topic change), the questions and
// answers as collapsible entries, and handing a question to the assistant.
// Touches: pure React (focus of its own heading).
import { useEffect, useRef } from "react";
import { useCatalogue } from "../../i18n";
import { DialogShell } from "../../kit";
import { helpTopics, type HelpTopic } from "./registry";
import "./help.css";

export interface HelpDialogProps {
  topic: HelpTopic;
  onTopic: (topic: HelpTopic) => void;
  // Absent while there is no assistant to hand a question to.
  onAsk?: (question: string) => void;
  onClose: () => void;
}

export function HelpDialog({ topic, onTopic, onAsk, onClose }: HelpDialogProps) {
  const texts = useCatalogue()();
  const heading = useRef<HTMLHeadingElement>(null);
  const article = texts.help.topics[topic];

  useEffect(() => {
    heading.current?.focus();
  }, [topic]);

  return (
    <DialogShell title={texts.help.title} sheet icon="help" onClose={onClose} className="help-dialog">
      <p>{texts.help.intro}</p>
      <div className="help-body">
        <nav aria-label={texts.help.navigation}>
          <ul>
            {helpTopics.map((name) => (
              <li key={name}>
                <button
                  type="button"
                  className="help-topic"
                  aria-current={name === topic ? "page" : undefined}
                  onClick={() => onTopic(name)}
                >
                  {texts.help.topics[name].title}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <article className="help-article">
          <h3 ref={heading} tabIndex={-1}>
            {article.title}
          </h3>
          {article.paragraphs.map((paragraph) => (
            <p key={paragraph}>{paragraph}</p>
          ))}
          {topic === "faq" && (
            <div className="help-faq">
              {texts.help.faq.map((entry) => (
                <details key={entry.title}>
                  <summary>{entry.title}</summary>
                  <p>{entry.answer}</p>
                  {onAsk && (
                    <button type="button" className="button" onClick={() => onAsk(entry.question)}>
                      {texts.help.ask}
                    </button>
                  )}
                </details>
              ))}
            </div>
          )}
          {onAsk && <p className="help-ask-hint">{texts.help.askHint}</p>}
        </article>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          {texts.help.close}
        </button>
        {onAsk && (
          <button type="button" className="button primary" onClick={() => onAsk(article.question)}>
            {texts.help.ask}
          </button>
        )}
      </div>
    </DialogShell>
  );
}
