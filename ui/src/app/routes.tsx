import type { ReactNode } from "react";
import { Route, Routes } from "react-router-dom";
import { AppLayout } from "./AppLayout";
import { LoginScreen } from "../screens/admin/LoginScreen";
import { RegisterScreen } from "../screens/admin/RegisterScreen";
import { InvoicesScreen, QuotesScreen } from "../screens/documents/DocumentsScreen";
import { DeliveryNotesScreen } from "../screens/documents/DeliveryNotesScreen";
import { ClientsScreen } from "../screens/parties/ClientsScreen";
import { SuppliersScreen } from "../screens/parties/SuppliersScreen";
import { ProductsScreen } from "../screens/products/ProductsScreen";
import { SettingsScreen } from "../screens/admin/SettingsScreen";
import { UsersScreen } from "../screens/admin/UsersScreen";
import { SyncConflictsScreen } from "../screens/admin/SyncConflictsScreen";
import { StockScreen } from "../screens/backoffice/StockScreen";
import { AccountingScreen } from "../screens/backoffice/AccountingScreen";
import { ExpensesScreen } from "../screens/backoffice/ExpensesScreen";
import { EmployeesScreen } from "../screens/backoffice/EmployeesScreen";
import { PayrollScreen } from "../screens/backoffice/PayrollScreen";
import { PosScreen } from "../screens/pos/PosScreen";
import { PosSalesScreen } from "../screens/pos/PosSalesScreen";
import { DashboardScreen } from "../screens/dashboard/DashboardScreen";
import { TaxesScreen } from "../screens/dashboard/TaxesScreen";
import { CustomizationScreen } from "../screens/dashboard/CustomizationScreen";

export interface ScreenRoute {
  path: string;
  // Filled in as each screen arrives; until then the route's content area stays empty.
  element: ReactNode;
}

// Sign-in and registration stand outside the layout.
export const outside_layout_routes: ScreenRoute[] = [
  { path: "/login", element: <LoginScreen /> },
  { path: "/register", element: <RegisterScreen /> },
];

// Several paths show the same screen, which picks its tab from the path.
export const layout_routes: ScreenRoute[] = [
  { path: "/", element: <DashboardScreen /> },
  { path: "/invoices", element: <InvoicesScreen /> },
  { path: "/quotes", element: <QuotesScreen /> },
  { path: "/delivery-notes", element: <DeliveryNotesScreen /> },
  { path: "/pos", element: <PosScreen /> },
  { path: "/pos/sales", element: <PosSalesScreen /> },
  { path: "/clients", element: <ClientsScreen /> },
  { path: "/suppliers", element: <SuppliersScreen /> },
  { path: "/items", element: <ProductsScreen /> },
  { path: "/stock", element: <StockScreen /> },
  { path: "/stock/warehouses", element: <StockScreen /> },
  { path: "/stock/movements", element: <StockScreen /> },
  { path: "/stock/transfers", element: <StockScreen /> },
  { path: "/stock/inventory", element: <StockScreen /> },
  { path: "/stock/settings", element: <StockScreen /> },
  { path: "/accounting/accounts", element: <AccountingScreen /> },
  { path: "/accounting/journals", element: <AccountingScreen /> },
  { path: "/accounting/ledger", element: <AccountingScreen /> },
  { path: "/expenses", element: <ExpensesScreen /> },
  { path: "/hr", element: <EmployeesScreen /> },
  { path: "/hr/payroll", element: <PayrollScreen /> },
  { path: "/settings", element: <SettingsScreen /> },
  { path: "/taxes", element: <TaxesScreen /> },
  { path: "/customization", element: <CustomizationScreen /> },
  { path: "/users", element: <UsersScreen /> },
  { path: "/users/roles", element: <UsersScreen /> },
  { path: "/users/audit", element: <UsersScreen /> },
  { path: "/sync-conflicts", element: <SyncConflictsScreen /> },
];

export function AppRoutes() {
  return (
    <Routes>
      {outside_layout_routes.map((route) => (
        <Route key={route.path} path={route.path} element={route.element} />
      ))}
      <Route element={<AppLayout />}>
        {layout_routes.map((route) => (
          <Route key={route.path} path={route.path} element={route.element} />
        ))}
        {/* A path no screen names still shows the layout, with nothing in its content area. */}
        <Route path="*" element={null} />
      </Route>
    </Routes>
  );
}
