// @vitest-environment jsdom
import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { mountPerTest } from "../testing/mount";
import { SetupWizard } from "./SetupWizard";

const FINGERPRINT = Array(32).fill("3F").join(":");
const URL = "https://docs.example/tarnwick/rag/api";
const calls: unknown[][] = [];

// A native side whose server shows a certificate it does not trust until a fingerprint comes with the call.
beforeAll(async () => {
  window.kivrel = {
    call: (method: string, ...args: unknown[]) => {
      calls.push([method, ...args]);
      if (method === "GetServerCertificate")
        return Promise.resolve({
          fingerprint: FINGERPRINT,
          subject: "CN=docs.example",
          issuer: "CN=docs.example",
        });
      if (method === "TestConnection" || method === "ListCollections") {
        if (args[2] !== FINGERPRINT)
          return Promise.reject({
            kind: "certificate-not-trusted",
            message: `${URL}: failed to execute request: SSL certificate problem: self-signed certificate`,
          });
        return Promise.resolve(method === "TestConnection" ? URL : [{ id: "c1", name: "Reports" }]);
      }
      return Promise.resolve(null);
    },
    on: () => () => {},
  };
  await initI18n();
});

const page = mountPerTest();

beforeEach(() => {
  calls.length = 0;
});

const button = (name: string) =>
  [...page.container.querySelectorAll("button")].find((b) => b.textContent?.includes(name));

const type = (label: string, value: string) => {
  const input = [...page.container.querySelectorAll("label")].find((l) => l.textContent === label)?.control;
  if (!(input instanceof HTMLInputElement)) throw new Error(`no field ${label}`);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  act(() => {
    setter?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

describe("an untrusted server certificate in setup", () => {
  it("is shown with its fingerprint and trusted only after the user's click", async () => {
    await page.render(<SetupWizard onComplete={() => {}} />);
    type("Tarnwick Base URL", URL);
    type("API Key", "k");
    await act(async () => button("Test Connection")?.click());

    const offer = page.container.querySelector('[data-testid="certificate-offer"]');
    expect(offer?.textContent).toContain(FINGERPRINT);
    expect(offer?.textContent).toContain("CN=docs.example");
    // Reading the certificate sends the address alone; no call has carried a fingerprint yet.
    expect(calls).toContainEqual(["GetServerCertificate", URL]);
    expect(calls.filter((c) => c[3] !== undefined)).toEqual([]);

    await act(async () => button("Trust this certificate")?.click());
    expect(calls).toContainEqual(["TestConnection", URL, "k", FINGERPRINT]);
    expect(calls).toContainEqual(["ListCollections", URL, "k", FINGERPRINT]);
    expect(page.container.textContent).toContain("Reports");
  });
});
