-- The schema script: run whole at every start, so every statement only creates what is missing
-- and only inserts seed rows that are missing. The outbox triggers follow it (outbox_*.sql).
-- Start-up steps re-create some of these objects by name with the same statements
-- (schema_statements), so each table is defined here and nowhere else.
--
-- Seeds of tables with AUTOINCREMENT ids only offer the rows whose key is missing: an INSERT that
-- is ignored would still advance the table's id counter at every start.

-- 1. Company, settings and versioning

CREATE TABLE IF NOT EXISTS company (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  contact_name TEXT,
  address TEXT,
  phone TEXT,
  email TEXT,
  nin TEXT,
  nif TEXT,
  nis TEXT,
  ai TEXT,
  rc TEXT,
  fiscal_regime TEXT NOT NULL DEFAULT 'ifu' CHECK (fiscal_regime IN ('ifu', 'real')),
  logo_path TEXT,
  bank_name TEXT,
  bank_rib TEXT,
  bank_iban TEXT,
  cnas_number TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS tax_rates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rate REAL NOT NULL,
  label TEXT NOT NULL,
  tax_type TEXT NOT NULL DEFAULT 'simple' CHECK (tax_type IN ('simple', 'quantity')),
  brackets_json TEXT NOT NULL DEFAULT '[]',
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS currencies (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  symbol TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT);

CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (datetime('now')),
  checksum TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS data_repair_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  repair_code TEXT NOT NULL,
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  completed_at TEXT,
  status TEXT NOT NULL CHECK (status IN ('running', 'preview', 'completed', 'failed')),
  affected_rows INTEGER NOT NULL DEFAULT 0,
  backup_path TEXT,
  report_json TEXT,
  error_message TEXT
);

INSERT OR IGNORE INTO currencies (code, name, symbol, is_default) VALUES
  ('DZD', 'Dinar algérien', 'DA', 1),
  ('EUR', 'Euro', '€', 0),
  ('USD', 'Dollar américain', '$', 0),
  ('GBP', 'Livre sterling', '£', 0);

-- 2. Clients

CREATE TABLE IF NOT EXISTS clients (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  company_name TEXT,
  contact_name TEXT NOT NULL,
  address TEXT,
  phone TEXT,
  email TEXT,
  nif TEXT,
  nis TEXT,
  ai TEXT,
  rc TEXT,
  notes TEXT,
  external_key TEXT,
  remote_id TEXT,
  remote_source TEXT,
  merged_into_id INTEGER,
  archived_at TEXT,
  client_scope TEXT NOT NULL DEFAULT 'local' CHECK (client_scope IN ('local', 'web')),
  sync_locked INTEGER NOT NULL DEFAULT 0,
  identity_key TEXT,
  is_system INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- 3. Catalogue

CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reference TEXT,
  designation TEXT NOT NULL,
  description TEXT,
  unit_price_ht REAL NOT NULL DEFAULT 0,
  unit TEXT NOT NULL DEFAULT 'u',
  tax_rate REAL NOT NULL DEFAULT 0,
  special_tax_id INTEGER REFERENCES tax_rates(id) ON DELETE SET NULL,
  tracking_mode TEXT NOT NULL DEFAULT 'none' CHECK (tracking_mode IN ('none', 'lot', 'serial')),
  stock_minimum REAL NOT NULL DEFAULT 0,
  stock_maximum REAL,
  stock_unit TEXT,
  default_location TEXT,
  stock_account_id INTEGER,
  purchase_cost REAL NOT NULL DEFAULT 0,
  category_name TEXT,
  brand_name TEXT,
  vehicle_model TEXT,
  year_from INTEGER,
  year_to INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  remote_public_stock REAL,
  published INTEGER NOT NULL DEFAULT 0,
  archived_at TEXT,
  deleted_at TEXT,
  remote_version INTEGER,
  remote_updated_at TEXT,
  last_synced_at TEXT,
  marketplace_json TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE IF NOT EXISTS part_catalog_categories (
  remote_id INTEGER PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  parent_remote_id INTEGER,
  level INTEGER NOT NULL DEFAULT 1,
  name_fr TEXT,
  name_en TEXT,
  name_sa TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  release_version TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS part_catalog_items (
  remote_id INTEGER PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  category_slug TEXT,
  subcategory_slug TEXT,
  component_level TEXT,
  market_priority TEXT,
  review_status TEXT,
  publication_status TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  searchable INTEGER NOT NULL DEFAULT 1,
  release_version TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS part_catalog_item_translations (
  remote_item_id INTEGER NOT NULL,
  lang TEXT NOT NULL CHECK (lang IN ('fr', 'en', 'sa')),
  name TEXT NOT NULL,
  normalized_name TEXT,
  description TEXT,
  PRIMARY KEY (remote_item_id, lang),
  FOREIGN KEY (remote_item_id) REFERENCES part_catalog_items(remote_id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS part_catalog_aliases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_item_id INTEGER NOT NULL,
  lang TEXT NOT NULL,
  alias TEXT NOT NULL,
  normalized_alias TEXT,
  alias_type TEXT,
  searchable INTEGER NOT NULL DEFAULT 1,
  UNIQUE (remote_item_id, lang, normalized_alias),
  FOREIGN KEY (remote_item_id) REFERENCES part_catalog_items(remote_id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS seller_part_names (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id INTEGER,
  custom_name TEXT NOT NULL,
  normalized_name TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'pending',
  remote_catalog_item_id INTEGER,
  usage_count INTEGER NOT NULL DEFAULT 0,
  last_synced_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_part_catalog_translation_name ON part_catalog_item_translations(lang, normalized_name);
CREATE INDEX IF NOT EXISTS idx_part_catalog_alias_name ON part_catalog_aliases(lang, normalized_alias);
CREATE INDEX IF NOT EXISTS idx_seller_part_names_status ON seller_part_names(status, normalized_name);

CREATE TABLE IF NOT EXISTS item_prices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  label TEXT NOT NULL,
  amount REAL NOT NULL DEFAULT 0,
  currency_code TEXT NOT NULL DEFAULT 'DZD',
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS item_vehicle_compatibilities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  remote_id TEXT,
  vehicle_make_id INTEGER,
  vehicle_model_id INTEGER,
  vehicle_engine_id INTEGER,
  fuel_type_id INTEGER,
  year_from INTEGER,
  year_to INTEGER,
  notes TEXT,
  remote_version INTEGER,
  remote_updated_at TEXT,
  deleted_at TEXT,
  UNIQUE (item_id, remote_id),
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_item_vehicle_compat_item ON item_vehicle_compatibilities(item_id);
CREATE INDEX IF NOT EXISTS idx_item_vehicle_compat_model ON item_vehicle_compatibilities(vehicle_model_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_item_prices_label ON item_prices(item_id, label);

-- 4. Documents and trade

CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_type TEXT NOT NULL CHECK (doc_type IN ('invoice', 'quote')),
  number TEXT NOT NULL UNIQUE,
  client_id INTEGER NOT NULL,
  currency_code TEXT NOT NULL DEFAULT 'DZD',
  issue_date TEXT NOT NULL,
  due_date TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  subtotal_ht REAL NOT NULL DEFAULT 0,
  tax_total REAL NOT NULL DEFAULT 0,
  total_ttc REAL NOT NULL DEFAULT 0,
  notes TEXT,
  stock_applied INTEGER NOT NULL DEFAULT 0,
  converted_to INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE RESTRICT,
  FOREIGN KEY (converted_to) REFERENCES documents(id) ON DELETE SET NULL
);

-- The buyer and the seller as they stood when an invoice was issued: its print reads them rather
-- than today's records. Invoices issued before this table existed have no row. Nothing queues it.
CREATE TABLE IF NOT EXISTS document_issue_parties (
  document_id INTEGER PRIMARY KEY,
  client_name TEXT,
  client_company_name TEXT,
  client_address TEXT,
  client_phone TEXT,
  client_email TEXT,
  client_nif TEXT,
  client_nis TEXT,
  client_ai TEXT,
  client_rc TEXT,
  company_name TEXT NOT NULL,
  company_contact_name TEXT,
  company_address TEXT,
  company_phone TEXT,
  company_email TEXT,
  company_nin TEXT,
  company_nif TEXT,
  company_nis TEXT,
  company_ai TEXT,
  company_rc TEXT,
  company_fiscal_regime TEXT NOT NULL,
  issued_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS document_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL,
  item_id INTEGER,
  variant_id INTEGER,
  sku TEXT,
  position INTEGER NOT NULL DEFAULT 0,
  designation TEXT NOT NULL,
  quantity REAL NOT NULL DEFAULT 1,
  unit_price_ht REAL NOT NULL DEFAULT 0,
  tax_rate REAL NOT NULL DEFAULT 0,
  line_total_ht REAL NOT NULL DEFAULT 0,
  line_total_ttc REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS marketplace_orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id TEXT NOT NULL UNIQUE,
  order_number TEXT,
  origin TEXT,
  status TEXT,
  payment_status TEXT,
  delivery_status TEXT,
  customer_remote_id TEXT,
  customer_json TEXT NOT NULL DEFAULT '{}',
  billing_address_json TEXT NOT NULL DEFAULT '{}',
  shipping_address_json TEXT NOT NULL DEFAULT '{}',
  subtotal REAL NOT NULL DEFAULT 0,
  tax REAL NOT NULL DEFAULT 0,
  shipping REAL NOT NULL DEFAULT 0,
  discount REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'DZD',
  payment_json TEXT NOT NULL DEFAULT '{}',
  metadata_json TEXT NOT NULL DEFAULT '{}',
  remote_version INTEGER,
  remote_updated_at TEXT,
  last_synced_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS marketplace_order_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  marketplace_order_id INTEGER NOT NULL,
  remote_id TEXT,
  remote_product_id TEXT,
  sku TEXT,
  name TEXT NOT NULL,
  quantity REAL NOT NULL DEFAULT 0,
  unit_price REAL NOT NULL DEFAULT 0,
  tax REAL NOT NULL DEFAULT 0,
  discount REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  variant_json TEXT NOT NULL DEFAULT '{}',
  metadata_json TEXT NOT NULL DEFAULT '{}',
  UNIQUE (marketplace_order_id, remote_id),
  FOREIGN KEY (marketplace_order_id) REFERENCES marketplace_orders(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS marketplace_invoices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id TEXT NOT NULL UNIQUE,
  invoice_number TEXT NOT NULL,
  origin TEXT,
  status TEXT,
  currency TEXT NOT NULL DEFAULT 'DZD',
  remote_order_id TEXT,
  subtotal REAL NOT NULL DEFAULT 0,
  tax REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  payload_json TEXT NOT NULL DEFAULT '{}',
  issued_at TEXT,
  remote_updated_at TEXT,
  last_synced_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS delivery_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  number TEXT NOT NULL UNIQUE,
  client_id INTEGER NOT NULL,
  issue_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'delivered')),
  converted_to INTEGER,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE RESTRICT,
  FOREIGN KEY (converted_to) REFERENCES documents(id) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS delivery_note_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  delivery_note_id INTEGER NOT NULL,
  item_id INTEGER,
  position INTEGER NOT NULL DEFAULT 0,
  designation TEXT NOT NULL,
  quantity REAL NOT NULL DEFAULT 1,
  FOREIGN KEY (delivery_note_id) REFERENCES delivery_notes(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  designation TEXT NOT NULL,
  reference TEXT,
  supplier TEXT,
  supplier_id INTEGER,
  category TEXT NOT NULL,
  expense_date TEXT NOT NULL,
  due_date TEXT,
  payment_date TEXT,
  payment_method TEXT,
  status TEXT NOT NULL DEFAULT 'unpaid' CHECK (status IN ('draft', 'unpaid', 'paid')),
  amount_ht REAL NOT NULL DEFAULT 0,
  tax_rate REAL NOT NULL DEFAULT 0,
  tax_amount REAL NOT NULL DEFAULT 0,
  amount_ttc REAL NOT NULL DEFAULT 0,
  notes TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS suppliers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  company_name TEXT NOT NULL,
  contact_name TEXT,
  address TEXT,
  phone TEXT,
  email TEXT,
  nif TEXT,
  nis TEXT,
  ai TEXT,
  rc TEXT,
  bank_name TEXT,
  bank_account TEXT,
  payment_terms TEXT,
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'inactive')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS supplier_purchase_orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id TEXT UNIQUE,
  supplier_id INTEGER NOT NULL,
  number TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft',
  currency_code TEXT NOT NULL DEFAULT 'DZD',
  order_date TEXT NOT NULL,
  expected_date TEXT,
  subtotal_ht REAL NOT NULL DEFAULT 0,
  tax_total REAL NOT NULL DEFAULT 0,
  total_ttc REAL NOT NULL DEFAULT 0,
  notes TEXT,
  remote_version INTEGER,
  remote_updated_at TEXT,
  last_synced_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (supplier_id) REFERENCES suppliers(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS supplier_purchase_order_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  purchase_order_id INTEGER NOT NULL,
  remote_id TEXT,
  item_id INTEGER,
  designation TEXT NOT NULL,
  reference TEXT,
  quantity REAL NOT NULL DEFAULT 1,
  received_quantity REAL NOT NULL DEFAULT 0,
  unit_price_ht REAL NOT NULL DEFAULT 0,
  tax_rate REAL NOT NULL DEFAULT 0,
  line_total_ht REAL NOT NULL DEFAULT 0,
  line_total_ttc REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (purchase_order_id) REFERENCES supplier_purchase_orders(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE SET NULL
);

CREATE UNIQUE INDEX IF NOT EXISTS supplier_purchase_order_line_remote_unique
  ON supplier_purchase_order_lines(purchase_order_id, remote_id);

CREATE TABLE IF NOT EXISTS supplier_purchase_receipts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id TEXT UNIQUE,
  purchase_order_id INTEGER NOT NULL,
  number TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft',
  received_at TEXT NOT NULL,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (purchase_order_id) REFERENCES supplier_purchase_orders(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS supplier_purchase_receipt_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  receipt_id INTEGER NOT NULL,
  purchase_order_line_id INTEGER NOT NULL,
  quantity REAL NOT NULL DEFAULT 0,
  stock_applied INTEGER NOT NULL DEFAULT 0,
  stock_applied_at TEXT,
  UNIQUE (receipt_id, purchase_order_line_id),
  FOREIGN KEY (receipt_id) REFERENCES supplier_purchase_receipts(id) ON DELETE CASCADE,
  FOREIGN KEY (purchase_order_line_id) REFERENCES supplier_purchase_order_lines(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS supplier_invoices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id TEXT UNIQUE,
  supplier_id INTEGER NOT NULL,
  purchase_order_id INTEGER,
  number TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'unpaid',
  issue_date TEXT NOT NULL,
  due_date TEXT,
  subtotal_ht REAL NOT NULL DEFAULT 0,
  tax_total REAL NOT NULL DEFAULT 0,
  total_ttc REAL NOT NULL DEFAULT 0,
  paid_amount REAL NOT NULL DEFAULT 0,
  notes TEXT,
  remote_version INTEGER,
  remote_updated_at TEXT,
  last_synced_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (supplier_id) REFERENCES suppliers(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS supplier_invoice_payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote_id TEXT UNIQUE,
  supplier_invoice_id INTEGER NOT NULL,
  amount REAL NOT NULL,
  paid_at TEXT NOT NULL,
  payment_method TEXT,
  reference TEXT,
  notes TEXT,
  FOREIGN KEY (supplier_invoice_id) REFERENCES supplier_invoices(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  account_type TEXT NOT NULL CHECK (account_type IN ('asset', 'liability', 'equity', 'revenue', 'expense')),
  parent_id INTEGER,
  is_group INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  currency_code TEXT NOT NULL DEFAULT 'DZD',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (parent_id) REFERENCES accounts(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS accounting_journals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  journal_type TEXT NOT NULL DEFAULT 'general',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS journal_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  journal_id INTEGER NOT NULL,
  entry_date TEXT NOT NULL,
  reference TEXT,
  description TEXT NOT NULL,
  source_type TEXT,
  source_id INTEGER,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'posted', 'reversed')),
  total_debit REAL NOT NULL DEFAULT 0,
  total_credit REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  posted_at TEXT,
  FOREIGN KEY (journal_id) REFERENCES accounting_journals(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS journal_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entry_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  label TEXT,
  debit REAL NOT NULL DEFAULT 0,
  credit REAL NOT NULL DEFAULT 0,
  party_type TEXT,
  party_id INTEGER,
  FOREIGN KEY (entry_id) REFERENCES journal_entries(id) ON DELETE CASCADE,
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_type TEXT NOT NULL CHECK (document_type IN ('invoice', 'expense')),
  document_id INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL CHECK (amount > 0),
  currency_code TEXT NOT NULL DEFAULT 'DZD',
  treasury_account_id INTEGER NOT NULL,
  journal_entry_id INTEGER,
  payment_method TEXT NOT NULL DEFAULT 'bank_transfer',
  reference TEXT,
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft', 'posted', 'cancelled')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (treasury_account_id) REFERENCES accounts(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS document_counters (
  doc_type TEXT PRIMARY KEY,
  next_seq INTEGER NOT NULL DEFAULT 1
);

-- 5. Indexes

CREATE INDEX IF NOT EXISTS idx_documents_type_status ON documents(doc_type, status);
CREATE INDEX IF NOT EXISTS idx_documents_client ON documents(client_id);
CREATE INDEX IF NOT EXISTS idx_document_lines_doc ON document_lines(document_id);
CREATE INDEX IF NOT EXISTS idx_delivery_notes_date ON delivery_notes(issue_date);
CREATE INDEX IF NOT EXISTS idx_delivery_note_lines_note ON delivery_note_lines(delivery_note_id);
CREATE INDEX IF NOT EXISTS idx_clients_name ON clients(contact_name);
CREATE INDEX IF NOT EXISTS idx_expenses_date_status ON expenses(expense_date, status);
CREATE INDEX IF NOT EXISTS idx_expenses_deleted ON expenses(deleted_at);
CREATE INDEX IF NOT EXISTS idx_suppliers_name ON suppliers(company_name);
CREATE INDEX IF NOT EXISTS idx_accounts_code ON accounts(code);
CREATE INDEX IF NOT EXISTS idx_journal_entries_date ON journal_entries(entry_date);
CREATE INDEX IF NOT EXISTS idx_journal_lines_account ON journal_lines(account_id);
CREATE INDEX IF NOT EXISTS idx_payments_document ON payments(document_type, document_id);

-- 6. HR and payroll

CREATE TABLE IF NOT EXISTS employees (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  nas TEXT NOT NULL,
  nif TEXT,
  address TEXT,
  phone TEXT,
  email TEXT,
  birth_date TEXT,
  hire_date TEXT NOT NULL,
  position TEXT NOT NULL,
  classification TEXT,
  contract_type TEXT NOT NULL DEFAULT 'cdi',
  base_salary REAL NOT NULL DEFAULT 0,
  fixed_allowances REAL NOT NULL DEFAULT 0,
  bank_name TEXT,
  bank_account TEXT,
  payment_method TEXT,
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'inactive')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS payroll_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  effective_from TEXT NOT NULL UNIQUE,
  cnas_employee_rate REAL NOT NULL DEFAULT 9,
  cnas_employer_rate REAL NOT NULL DEFAULT 26,
  irg_exemption_threshold REAL NOT NULL DEFAULT 30000,
  irg_special_threshold REAL NOT NULL DEFAULT 35000,
  irg_abatement_rate REAL NOT NULL DEFAULT 40,
  irg_brackets_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  irg_abatement_floor REAL NOT NULL DEFAULT 1000,
  irg_abatement_cap REAL NOT NULL DEFAULT 1500
);

CREATE TABLE IF NOT EXISTS payroll_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  period TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'validated')),
  settings_snapshot TEXT NOT NULL,
  total_gross REAL NOT NULL DEFAULT 0,
  total_cnas REAL NOT NULL DEFAULT 0,
  total_irg REAL NOT NULL DEFAULT 0,
  total_net REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS payslips (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  payroll_run_id INTEGER NOT NULL,
  employee_id INTEGER NOT NULL,
  employee_snapshot TEXT NOT NULL,
  period TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'validated')),
  gross_salary REAL NOT NULL DEFAULT 0,
  cnas_employee REAL NOT NULL DEFAULT 0,
  irg REAL NOT NULL DEFAULT 0,
  other_deductions REAL NOT NULL DEFAULT 0,
  net_salary REAL NOT NULL DEFAULT 0,
  payment_method TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (payroll_run_id, employee_id),
  FOREIGN KEY (payroll_run_id) REFERENCES payroll_runs(id) ON DELETE CASCADE,
  FOREIGN KEY (employee_id) REFERENCES employees(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS payslip_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  payslip_id INTEGER NOT NULL,
  line_type TEXT NOT NULL CHECK (line_type IN ('earning', 'deduction')),
  label TEXT NOT NULL,
  amount REAL NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (payslip_id) REFERENCES payslips(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_employees_status ON employees(status);
CREATE INDEX IF NOT EXISTS idx_payslips_period ON payslips(period);
-- A payslip's lines are rewritten and read by payslip at every calculation of its run.
CREATE INDEX IF NOT EXISTS idx_payslip_lines_payslip ON payslip_lines(payslip_id, position);

INSERT OR IGNORE INTO payroll_settings (effective_from, irg_brackets_json)
  SELECT '2026-01', '[{"upTo":240000,"rate":0},{"upTo":480000,"rate":23},{"upTo":960000,"rate":27},{"upTo":1920000,"rate":30},{"upTo":3840000,"rate":33},{"upTo":null,"rate":35}]'
  WHERE NOT EXISTS (SELECT 1 FROM payroll_settings WHERE effective_from = '2026-01');

-- 7. Initial data

INSERT OR IGNORE INTO company (id, name, fiscal_regime) VALUES (1, 'Mon Entreprise', 'ifu');

INSERT OR IGNORE INTO tax_rates (rate, label, is_default)
  SELECT v.column1, v.column2, v.column3
  FROM (VALUES (0, 'Exonéré / IFU', 1), (9, 'TVA 9%', 0), (19, 'TVA 19%', 0)) AS v
  WHERE NOT EXISTS (SELECT 1 FROM tax_rates t WHERE t.rate = v.column1 AND t.label = v.column2);

INSERT OR IGNORE INTO document_counters (doc_type, next_seq) VALUES
  ('invoice', 1),
  ('quote', 1),
  ('delivery', 1),
  ('draft', 1);

INSERT OR IGNORE INTO accounting_journals (code, name, journal_type)
  SELECT v.column1, v.column2, v.column3
  FROM (VALUES
    ('VE', 'Ventes', 'sales'),
    ('AC', 'Achats', 'purchases'),
    ('BQ', 'Banque', 'bank'),
    ('CA', 'Caisse', 'cash'),
    ('OD', 'Opérations diverses', 'general'),
    ('PA', 'Paie', 'payroll')) AS v
  WHERE NOT EXISTS (SELECT 1 FROM accounting_journals j WHERE j.code = v.column1);

INSERT OR IGNORE INTO accounts (code, name, account_type, is_group)
  SELECT v.column1, v.column2, v.column3, v.column4
  FROM (VALUES
  ('512000', 'Banque', 'asset', 0),
  ('530000', 'Caisse', 'asset', 0),
  ('411000', 'Clients', 'asset', 0),
  ('401000', 'Fournisseurs', 'liability', 0),
  ('445700', 'TVA collectée', 'liability', 0),
  ('445600', 'TVA déductible', 'asset', 0),
  ('700000', 'Ventes de produits et services', 'revenue', 0),
  ('600000', 'Achats et charges', 'expense', 0),
  ('635000', 'Impôts et taxes', 'expense', 0),
  ('431000', 'CNAS', 'liability', 0),
  ('442000', 'IRG', 'liability', 0),
  ('101000', 'Capital', 'equity', 0)) AS v
  WHERE NOT EXISTS (SELECT 1 FROM accounts a WHERE a.code = v.column1);

-- 8. Stock

CREATE TABLE IF NOT EXISTS warehouses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  address TEXT,
  manager TEXT,
  phone TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'inactive')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS warehouse_locations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  warehouse_id INTEGER NOT NULL,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE (warehouse_id, code),
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS stock_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  warehouse_id INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  quantity REAL NOT NULL DEFAULT 0,
  minimum_quantity REAL NOT NULL DEFAULT 0,
  maximum_quantity REAL,
  average_cost REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (warehouse_id, item_id),
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS stock_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  allow_negative_stock INTEGER NOT NULL DEFAULT 0,
  default_warehouse_id INTEGER,
  costing_method TEXT NOT NULL DEFAULT 'average',
  low_stock_alerts INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT OR IGNORE INTO stock_settings (id) VALUES (1);

CREATE TABLE IF NOT EXISTS stock_lots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  warehouse_id INTEGER NOT NULL,
  lot_number TEXT NOT NULL,
  expiry_date TEXT,
  quantity REAL NOT NULL DEFAULT 0,
  unit_cost REAL NOT NULL DEFAULT 0,
  UNIQUE (item_id, warehouse_id, lot_number),
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT,
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS stock_serial_numbers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  warehouse_id INTEGER,
  serial_number TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'available' CHECK (status IN ('available', 'out', 'cancelled')),
  lot_id INTEGER,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT,
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS stock_movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reference TEXT NOT NULL UNIQUE,
  movement_type TEXT NOT NULL,
  warehouse_id INTEGER NOT NULL,
  movement_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'validated', 'reversed')),
  source_type TEXT,
  source_id INTEGER,
  notes TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  validated_at TEXT,
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS stock_movement_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  movement_id INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  variant_id INTEGER,
  sku TEXT,
  quantity REAL NOT NULL,
  lot_number TEXT,
  serial_number TEXT,
  unit_cost REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (movement_id) REFERENCES stock_movements(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS item_variants (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  sku TEXT NOT NULL,
  attributes_json TEXT NOT NULL DEFAULT '{}',
  designation TEXT,
  unit_price_ht REAL NOT NULL DEFAULT 0,
  tax_rate REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  remote_id TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (item_id, sku),
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_item_variants_sku ON item_variants(sku);

CREATE TABLE IF NOT EXISTS variant_stock_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  warehouse_id INTEGER NOT NULL,
  variant_id INTEGER NOT NULL,
  quantity REAL NOT NULL DEFAULT 0,
  average_cost REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (warehouse_id, variant_id),
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT,
  FOREIGN KEY (variant_id) REFERENCES item_variants(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS stock_transfers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reference TEXT NOT NULL UNIQUE,
  source_warehouse_id INTEGER NOT NULL,
  destination_warehouse_id INTEGER NOT NULL,
  transfer_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft',
  notes TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  validated_at TEXT
);

CREATE TABLE IF NOT EXISTS stock_transfer_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  transfer_id INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  quantity REAL NOT NULL,
  lot_number TEXT,
  serial_number TEXT,
  unit_cost REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (transfer_id) REFERENCES stock_transfers(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS inventory_counts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reference TEXT NOT NULL UNIQUE,
  warehouse_id INTEGER NOT NULL,
  count_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft',
  notes TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  validated_at TEXT
);

CREATE TABLE IF NOT EXISTS inventory_count_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  count_id INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  theoretical_quantity REAL NOT NULL,
  counted_quantity REAL NOT NULL,
  lot_number TEXT,
  serial_number TEXT,
  reason TEXT,
  FOREIGN KEY (count_id) REFERENCES inventory_counts(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);

INSERT OR IGNORE INTO warehouses (code, name, is_default)
  SELECT 'MAIN', 'Entrepôt principal', 1
  WHERE NOT EXISTS (SELECT 1 FROM warehouses WHERE code = 'MAIN');

-- 9. Point of sale

CREATE TABLE IF NOT EXISTS cashier_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cashier_user_id INTEGER NOT NULL,
  warehouse_id INTEGER NOT NULL,
  opened_at TEXT NOT NULL DEFAULT (datetime('now')),
  closed_at TEXT,
  opening_cash REAL NOT NULL DEFAULT 0 CHECK (opening_cash >= 0),
  expected_cash REAL NOT NULL DEFAULT 0,
  counted_cash REAL,
  cash_difference REAL,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'closed', 'cancelled')),
  closing_note TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (cashier_user_id) REFERENCES users(id) ON DELETE RESTRICT,
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_cashier_sessions_one_open ON cashier_sessions(cashier_user_id) WHERE status = 'open';

CREATE TABLE IF NOT EXISTS pos_sales (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_number TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL,
  cashier_user_id INTEGER NOT NULL,
  warehouse_id INTEGER NOT NULL,
  client_id INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft'
    CHECK (status IN ('draft', 'completed', 'cancelled', 'returned', 'sync_pending', 'sync_conflict')),
  subtotal_ht REAL NOT NULL DEFAULT 0,
  tax_total REAL NOT NULL DEFAULT 0,
  total_ttc REAL NOT NULL DEFAULT 0,
  payment_status TEXT NOT NULL DEFAULT 'unpaid',
  stock_applied INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (session_id) REFERENCES cashier_sessions(id) ON DELETE RESTRICT,
  FOREIGN KEY (cashier_user_id) REFERENCES users(id) ON DELETE RESTRICT,
  FOREIGN KEY (warehouse_id) REFERENCES warehouses(id) ON DELETE RESTRICT,
  FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS pos_sale_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  variant_id INTEGER,
  designation TEXT NOT NULL,
  sku TEXT,
  quantity REAL NOT NULL CHECK (quantity > 0),
  unit_price_ht REAL NOT NULL DEFAULT 0,
  tax_rate REAL NOT NULL DEFAULT 0,
  line_total_ht REAL NOT NULL DEFAULT 0,
  line_total_ttc REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (sale_id) REFERENCES pos_sales(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT,
  FOREIGN KEY (variant_id) REFERENCES item_variants(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS pos_payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL,
  session_id INTEGER NOT NULL,
  payment_method TEXT NOT NULL CHECK (payment_method IN ('cash', 'card', 'bank_transfer', 'cheque')),
  amount REAL NOT NULL CHECK (amount > 0),
  amount_received REAL,
  change_amount REAL NOT NULL DEFAULT 0,
  reference TEXT,
  notes TEXT,
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('pending', 'posted', 'cancelled')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (sale_id) REFERENCES pos_sales(id) ON DELETE RESTRICT,
  FOREIGN KEY (session_id) REFERENCES cashier_sessions(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS cash_movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  cashier_user_id INTEGER NOT NULL,
  movement_type TEXT NOT NULL
    CHECK (movement_type IN ('opening', 'sale', 'cash_in', 'cash_out', 'refund', 'deposit', 'closing_adjustment')),
  payment_method TEXT NOT NULL DEFAULT 'cash',
  amount REAL NOT NULL CHECK (amount >= 0),
  reference TEXT,
  reason TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (session_id) REFERENCES cashier_sessions(id) ON DELETE RESTRICT,
  FOREIGN KEY (cashier_user_id) REFERENCES users(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS pos_returns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_number TEXT NOT NULL UNIQUE,
  original_sale_id INTEGER NOT NULL,
  cashier_user_id INTEGER NOT NULL,
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'completed',
  total_ttc REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (original_sale_id) REFERENCES pos_sales(id) ON DELETE RESTRICT,
  FOREIGN KEY (cashier_user_id) REFERENCES users(id) ON DELETE RESTRICT
);

CREATE TABLE IF NOT EXISTS pos_return_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_id INTEGER NOT NULL,
  sale_line_id INTEGER NOT NULL,
  item_id INTEGER NOT NULL,
  quantity REAL NOT NULL CHECK (quantity > 0),
  amount_ttc REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (return_id) REFERENCES pos_returns(id) ON DELETE CASCADE,
  FOREIGN KEY (sale_line_id) REFERENCES pos_sale_lines(id) ON DELETE RESTRICT,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);

CREATE INDEX IF NOT EXISTS idx_pos_sales_session ON pos_sales(session_id, created_at);
CREATE INDEX IF NOT EXISTS idx_pos_sale_lines_sale ON pos_sale_lines(sale_id);
CREATE INDEX IF NOT EXISTS idx_pos_payments_session ON pos_payments(session_id, created_at);

-- 10. Users, permissions and audit

CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'inactive')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_login_at TEXT
);

CREATE TABLE IF NOT EXISTS roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  is_system INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS permissions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  module TEXT NOT NULL,
  action TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS role_permissions (
  role_id INTEGER NOT NULL,
  permission_id INTEGER NOT NULL,
  PRIMARY KEY (role_id, permission_id),
  FOREIGN KEY (role_id) REFERENCES roles(id) ON DELETE CASCADE,
  FOREIGN KEY (permission_id) REFERENCES permissions(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS user_roles (
  user_id INTEGER NOT NULL,
  role_id INTEGER NOT NULL,
  PRIMARY KEY (user_id, role_id),
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE,
  FOREIGN KEY (role_id) REFERENCES roles(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS user_sessions (
  token TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  expires_at TEXT NOT NULL,
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS audit_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  occurred_at TEXT NOT NULL DEFAULT (datetime('now')),
  user_id INTEGER,
  action TEXT NOT NULL,
  module TEXT NOT NULL,
  object_type TEXT,
  object_id INTEGER,
  reference TEXT,
  before_json TEXT,
  after_json TEXT,
  context TEXT,
  result TEXT NOT NULL DEFAULT 'success',
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_stock_movement_date ON stock_movements(movement_date);
CREATE INDEX IF NOT EXISTS idx_stock_item ON stock_items(item_id, warehouse_id);
CREATE INDEX IF NOT EXISTS idx_variant_stock_items_variant ON variant_stock_items(variant_id, warehouse_id);
-- A movement's lines are read by movement at every load: without it each load scans every line.
CREATE INDEX IF NOT EXISTS idx_stock_movement_lines_movement ON stock_movement_lines(movement_id);
-- Likewise for the lines of a transfer and of a count: their lists load them one record at a time.
CREATE INDEX IF NOT EXISTS idx_stock_transfer_lines_transfer ON stock_transfer_lines(transfer_id);
CREATE INDEX IF NOT EXISTS idx_inventory_count_lines_count ON inventory_count_lines(count_id);
CREATE INDEX IF NOT EXISTS idx_audit_date ON audit_events(occurred_at);
CREATE INDEX IF NOT EXISTS idx_audit_module ON audit_events(module, action);

CREATE TABLE IF NOT EXISTS document_cancellations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL,
  document_number TEXT NOT NULL,
  previous_status TEXT NOT NULL,
  new_status TEXT NOT NULL DEFAULT 'cancelled',
  reason TEXT NOT NULL,
  user_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE RESTRICT,
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_document_cancellations_document ON document_cancellations(document_id);

INSERT OR IGNORE INTO roles (code, name, is_system)
  SELECT v.column1, v.column2, v.column3
  FROM (VALUES
  ('admin', 'Administrateur', 1),
  ('management', 'Direction', 1),
  ('sales', 'Ventes', 1),
  ('purchases', 'Achats', 1),
  ('stock', 'Stock', 1),
  ('accounting', 'Comptabilité', 1),
  ('hr', 'RH', 1),
  ('readonly', 'Lecture seule', 1)) AS v
  WHERE NOT EXISTS (SELECT 1 FROM roles r WHERE r.code = v.column1);

INSERT OR IGNORE INTO permissions (code, module, action)
  SELECT m.name || '.' || a.name, m.name, a.name
  FROM (SELECT 1 AS n, 'invoices' AS name UNION ALL SELECT 2, 'quotes' UNION ALL SELECT 3, 'delivery_notes'
        UNION ALL SELECT 4, 'clients' UNION ALL SELECT 5, 'suppliers' UNION ALL SELECT 6, 'products'
        UNION ALL SELECT 7, 'expenses' UNION ALL SELECT 8, 'stock' UNION ALL SELECT 9, 'accounting'
        UNION ALL SELECT 10, 'hr' UNION ALL SELECT 11, 'settings' UNION ALL SELECT 12, 'users'
        UNION ALL SELECT 13, 'audit') AS m
  CROSS JOIN (SELECT 1 AS n, 'view' AS name UNION ALL SELECT 2, 'create' UNION ALL SELECT 3, 'edit'
              UNION ALL SELECT 4, 'validate' UNION ALL SELECT 5, 'cancel' UNION ALL SELECT 6, 'export'
              UNION ALL SELECT 7, 'admin') AS a
  WHERE NOT EXISTS (SELECT 1 FROM permissions p WHERE p.code = m.name || '.' || a.name)
  ORDER BY m.n, a.n;

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p WHERE r.code = 'admin';

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p WHERE r.code = 'readonly' AND p.action = 'view';

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p
  WHERE r.code = 'accounting' AND p.module IN ('accounting', 'invoices', 'clients', 'products');

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p WHERE r.code = 'hr' AND p.module = 'hr';

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p
  WHERE r.code = 'management'
    AND p.module IN ('invoices', 'quotes', 'delivery_notes', 'clients', 'products', 'stock', 'accounting', 'settings');

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p
  WHERE r.code = 'sales'
    AND p.module IN ('invoices', 'quotes', 'delivery_notes', 'clients', 'products')
    AND p.action IN ('view', 'create', 'edit', 'validate', 'export');

INSERT OR IGNORE INTO permissions (code, module, action)
  SELECT v.column1, v.column2, v.column3
  FROM (VALUES
    ('pos.view', 'pos', 'view'),
    ('pos.create', 'pos', 'create'),
    ('pos.validate', 'pos', 'validate'),
    ('pos.cancel', 'pos', 'cancel')) AS v
  WHERE NOT EXISTS (SELECT 1 FROM permissions p WHERE p.code = v.column1);

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p WHERE r.code IN ('admin', 'management') AND p.module = 'pos';

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p
  WHERE r.code = 'sales' AND p.module = 'pos' AND p.action IN ('view', 'create', 'validate');

INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p WHERE r.code = 'purchases' AND p.module IN ('suppliers', 'expenses');

-- 11. Marketplace synchronisation

CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS sync_runtime (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT '0',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT OR IGNORE INTO sync_runtime (key, value) VALUES ('suppress_outbox', '0');

CREATE TABLE IF NOT EXISTS sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  updated_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'sent', 'conflict', 'failed')),
  last_error TEXT,
  sync_id TEXT NOT NULL UNIQUE,
  created_at TEXT DEFAULT (datetime('now')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_attempt_at TEXT,
  next_attempt_at TEXT
);
-- The outbox triggers and the waiting-change reads look a record's entries up by these columns.
CREATE INDEX IF NOT EXISTS idx_sync_queue_entity ON sync_queue(entity_type, local_id, status);

-- Every sync_id this desktop has sent, kept after its outbox row is deduplicated, rewritten or
-- purged: the pull recognises its own pushes by them for as long as the server may echo them.
-- `queue_id` is the outbox row it was sent from (null for ids sent by older releases).
-- `awaiting_echo` is 1 from the server's acknowledgement of the push until its echo is pulled:
-- meanwhile every operation of the record the pull brings precedes that push in the server's order.
-- `echo_pulled` is 1 once the echo has been pulled: an acknowledgement given again for the same
-- sync_id (the entry sent again, by a restored file that pulled its earlier push's echo first)
-- waits for no echo, the server's log holding none after it. Such an entry is kept here from its
-- echo on, before this file sends it. `deleted_remote_id` is the server's id of a client or product
-- whose deletion this push was, kept from its acknowledgement (which ends the record's link) until
-- the pull brings a deletion of it (or a page without operations): meanwhile another desktop's
-- operation of that id precedes the deletion and makes no record.
CREATE TABLE IF NOT EXISTS sync_sent_ids (
  sync_id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  sent_at TEXT NOT NULL DEFAULT (datetime('now')),
  queue_id INTEGER,
  awaiting_echo INTEGER NOT NULL DEFAULT 0,
  echo_pulled INTEGER NOT NULL DEFAULT 0,
  deleted_remote_id TEXT
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_sync_sent_ids_sent_at ON sync_sent_ids(sent_at);

-- The waiting entries a restored file held when it was restored, by sync_id (an edit made since
-- gives a client's entry a new one): a pulled record the server holds under another push of it
-- makes these done with (marketplace/sync/restored_twins.h).
CREATE TABLE IF NOT EXISTS sync_restored_entries (
  sync_id TEXT PRIMARY KEY
) WITHOUT ROWID;
-- The waiting records a computer restored as one added beside the computer that wrote the backup
-- inherited from that file: that computer sends them, so they are not pushed from here until the
-- echo of its push links them (an edit made here meanwhile waits as an edit of that record).
CREATE TABLE IF NOT EXISTS sync_held_records (
  entity_type TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  PRIMARY KEY (entity_type, local_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS sync_conflicts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  local_json TEXT NOT NULL,
  server_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'local', 'server', 'merged')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  resolved_at TEXT
);

-- A record deleted here settles its open conflict: the deletion is the local side, and it goes to
-- the server as the record's next change. Writes of server data switch the outbox off and close
-- their conflicts themselves.
CREATE TRIGGER IF NOT EXISTS item_delete_settles_conflict AFTER DELETE ON items
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  UPDATE sync_conflicts SET status='local', resolved_at=datetime('now')
  WHERE entity_type='item' AND local_id=OLD.id AND status='open';
END;

CREATE TRIGGER IF NOT EXISTS client_delete_settles_conflict AFTER DELETE ON clients
WHEN COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0') <> '1'
BEGIN
  UPDATE sync_conflicts SET status='local', resolved_at=datetime('now')
  WHERE entity_type='client' AND local_id=OLD.id AND status='open';
END;

-- Another seller account's synchronisation data (outbox entries still to push, open conflicts,
-- server links, pull positions), kept while a different seller is signed in; `source` is the
-- table a row came from, `row_json` its columns.
CREATE TABLE IF NOT EXISTS sync_seller_aside (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  seller_id TEXT NOT NULL,
  source TEXT NOT NULL,
  entity_type TEXT,
  local_id INTEGER,
  row_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sync_seller_aside_record ON sync_seller_aside(entity_type, local_id);
CREATE INDEX IF NOT EXISTS idx_sync_seller_aside_seller ON sync_seller_aside(seller_id, source);

-- The seller account each record was first sent under (`cursor_seller_id` at that time): a change
-- of the record made while another seller is signed in waits for that seller.
CREATE TABLE IF NOT EXISTS sync_record_sellers (
  entity_type TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  seller_id TEXT NOT NULL,
  PRIMARY KEY (entity_type, local_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_sync_record_sellers_seller ON sync_record_sellers(seller_id);

-- The devices a file sent its documents, expenses, stock movements and till sales as before a
-- restore gave it a new identity: the server knows those records by that device and their local
-- id. The rows of `table_name` with an id above the previous range's `last_id`, up to this one,
-- are `device_id`'s records; the rows above every range are this file's own device's.
CREATE TABLE IF NOT EXISTS sync_record_devices (
  table_name TEXT NOT NULL,
  last_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  PRIMARY KEY (table_name, last_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS remote_mappings (
  entity_type TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  remote_id TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (entity_type, local_id),
  UNIQUE (entity_type, remote_id)
);

CREATE TABLE IF NOT EXISTS client_remote_identities (
  source TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  client_id INTEGER NOT NULL,
  identity_key TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (source, remote_id),
  FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_client_remote_identities_client ON client_remote_identities(client_id);
